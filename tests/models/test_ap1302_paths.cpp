// The three ways the camera families reach AP1302 host registers, byte for byte: DRA over
// extension-unit selector 5, DRO through tunnel payloads it builds for the MCU's window, QAPU
// through the MCU's window over I2C. The sensor access behind the AP1302 runs on each of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ModelBoards.h"
#include "models/KvDRACamera.h"
#include "models/KvDROCamera.h"
#include "models/KvQAPUCamera.h"

namespace {

using namespace modeltest;
using ::testing::ElementsAre;

class AP1302Paths : public BoardsTest {};

TEST_F(AP1302Paths, DraUsesFiveByteSelectorFivePayloads)
{
    KvDRACamera camera(UsbRecord(KVCAM_PRODUCT_TYPE_QAPO, "DRA-AR0234"));
    OpenQuietly(camera);
    ap1302->setRegister(0x6002, 0xBEEF);

    uint16_t value = 0;
    ASSERT_EQ(camera.AP1302I2CRead(0x6002, value), 0);
    EXPECT_EQ(value, 0xBEEF);
    ASSERT_EQ(camera.AP1302I2CWrite(0x1234, 0xABCD), 0);
    EXPECT_EQ(ap1302->registerValue(0x1234), 0xABCD);

    EXPECT_THAT(Show(xu->requests()), ElementsAre("SET 5 5 [01 60 02]", "GET 5 5 [01 60 02 be ef]",
                                                  "SET 5 5 [00 12 34 ab cd]"));
}

TEST_F(AP1302Paths, DroBuildsTheWindowPayloadForTheMcu)
{
    KvDROCamera camera(UsbRecord(KVCAM_PRODUCT_TYPE_QAPU));
    OpenQuietly(camera);
    ap1302->setRegister(0x0002, 0x0265);

    uint16_t value = 0;
    ASSERT_EQ(camera.AP1302I2CRead(0x0002, value), 0);
    EXPECT_EQ(value, 0x0265);
    ASSERT_EQ(camera.AP1302I2CWrite(0x1234, 0xABCD), 0);
    EXPECT_EQ(ap1302->registerValue(0x1234), 0xABCD);

    EXPECT_THAT(Show(xu->requests()),
                ElementsAre("SET 6 256 [91 04 f0 00 00 02 00 02]", "GET 6 256 [91 04 f0 00 00 02 00 02 02 65]",
                            "SET 6 256 [90 04 f0 00 12 34 00 02 ab cd]"));
    // The MCU saw the 4-byte window address and passed the AP1302 register on.
    EXPECT_THAT(ap1302->accesses(), ElementsAre(kvtest::AP1302Model::Access{false, 0x0002, 0x0265},
                                                kvtest::AP1302Model::Access{true, 0x1234, 0xABCD}));
}

TEST_F(AP1302Paths, QapuSendsTheWindowAddressOverI2c)
{
    KvQAPUCamera camera(MipiRecord());
    OpenQuietly(camera);
    ap1302->setRegister(0x0002, 0x0265);

    uint16_t value = 0;
    ASSERT_EQ(camera.AP1302I2CRead(0x0002, value), 0);
    EXPECT_EQ(value, 0x0265);
    ASSERT_EQ(camera.AP1302I2CWrite(0x1234, 0xABCD), 0);

    EXPECT_THAT(Show(bus->messages()),
                ElementsAre("W 48 [f0 00 00 02]", "R 48 [02 65]", "W 48 [f0 00 12 34 ab cd]"));
    EXPECT_EQ(ap1302->registerValue(0x1234), 0xABCD);
}

TEST_F(AP1302Paths, QapuTakesTheMcuAddressFromItsRecord)
{
    bus->unplug(kMcu);
    bus->plug(0x3C, mcu);
    KvQAPUCamera camera(MipiRecord(0x3C));
    OpenQuietly(camera);

    uint16_t value = 0;
    ASSERT_EQ(camera.AP1302I2CRead(0x0000, value), 0);
    EXPECT_EQ(value, 0x0265);
    EXPECT_THAT(Show(bus->messages()), ElementsAre("W 3c [f0 00 00 00]", "R 3c [02 65]"));
}

// The tunnel and the I2C bus reach the same MCU: what one path writes, the other reads.
TEST_F(AP1302Paths, UsbAndMipiPathsShareOneMcu)
{
    KvDROCamera dro(UsbRecord(KVCAM_PRODUCT_TYPE_QAPU));
    KvQAPUCamera qapu(MipiRecord());
    OpenQuietly(dro);
    OpenQuietly(qapu);

    ASSERT_EQ(dro.AP1302I2CWrite(0x5006, 0x0A00), 0);
    uint16_t value = 0;
    ASSERT_EQ(qapu.AP1302I2CRead(0x5006, value), 0);
    EXPECT_EQ(value, 0x0A00);

    ASSERT_EQ(qapu.AP1302I2CWrite(0x5006, 0x1400), 0);
    ASSERT_EQ(dro.AP1302I2CRead(0x5006, value), 0);
    EXPECT_EQ(value, 0x1400);
}

// A reply whose register-length byte puts the value outside the payload is refused, the output
// keeps what it held.
TEST_F(AP1302Paths, DroRefusesAReplyWhoseValueLiesOutsideThePayload)
{
    KvDROCamera camera(UsbRecord(KVCAM_PRODUCT_TYPE_QAPU));
    OpenQuietly(camera);
    for (uint8_t statedLength : {uint8_t{251}, uint8_t{252}, uint8_t{255}}) {
        auto model = xu;
        node->setExtensionUnitHandler([model, statedLength](const uvc_xu_control_query& query, std::vector<uint8_t>& data) {
            const int result = model->handle(query, data);
            if (result == 0 && query.query == UVC_GET_CUR && query.selector == 6)
                data[1] = statedLength;
            return result;
        });
        uint16_t value = 0x1111;
        EXPECT_EQ(camera.AP1302I2CRead(0x0000, value), -1) << int(statedLength);
        EXPECT_EQ(value, 0x1111);
    }
    // The last two bytes of the payload are still inside it.
    auto model = xu;
    node->setExtensionUnitHandler([model](const uvc_xu_control_query& query, std::vector<uint8_t>& data) {
        const int result = model->handle(query, data);
        if (result == 0 && query.query == UVC_GET_CUR && query.selector == 6) {
            data[1] = 250;
            data[254] = 0x12;
            data[255] = 0x34;
        }
        return result;
    });
    uint16_t value = 0;
    EXPECT_EQ(camera.AP1302I2CRead(0x0000, value), 0);
    EXPECT_EQ(value, 0x1234);
}

// Refusals of the device, and a camera that is not open, give -1 with the output untouched.
TEST_F(AP1302Paths, FailuresLeaveTheValueAlone)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<KvKaveloCamera>()> make;
    };
    const Case cases[] = {
        {"DRA", [] { return std::make_unique<KvDRACamera>(UsbRecord(KVCAM_PRODUCT_TYPE_QAPO)); }},
        {"DRO", [] { return std::make_unique<KvDROCamera>(UsbRecord(KVCAM_PRODUCT_TYPE_QAPU)); }},
        {"QAPU", [] { return std::make_unique<KvQAPUCamera>(MipiRecord()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto closed = c.make();
        uint16_t value = 0x7777;
        EXPECT_EQ(closed->AP1302I2CRead(0x0000, value), -1);
        EXPECT_EQ(closed->AP1302I2CWrite(0x0000, 1), -1);
        EXPECT_EQ(value, 0x7777);

        auto camera = c.make();
        OpenQuietly(*camera);
        ap1302->refuse(0x0010, 1000, EREMOTEIO);
        EXPECT_EQ(camera->AP1302I2CRead(0x0010, value), -1);
        EXPECT_EQ(camera->AP1302I2CWrite(0x0010, 1), -1);
        EXPECT_EQ(value, 0x7777);
    }
    EXPECT_TRUE(ap1302->accesses().empty());
}

TEST_F(AP1302Paths, DraReadWithoutAnIspBehindTheBridgeFails)
{
    xu->plugIsp(nullptr);
    KvDRACamera camera(UsbRecord(KVCAM_PRODUCT_TYPE_QAPO));
    OpenQuietly(camera);
    uint16_t value = 5;
    EXPECT_EQ(camera.AP1302I2CRead(0x0000, value), -1);
    EXPECT_EQ(value, 5);
    EXPECT_THAT(Show(xu->requests()), ElementsAre("SET 5 5 [01] error"));
}

// The sensor behind the AP1302 answers through each family's path.
TEST_F(AP1302Paths, SensorRegistersWorkOnEveryFamily)
{
    ap1302->addSensor(0x20, 0x0A56);
    ap1302->setSensorRegister(0x20, 0x3012, 0x0440);
    std::unique_ptr<KvKaveloCamera> cameras[] = {
        std::make_unique<KvDRACamera>(UsbRecord(KVCAM_PRODUCT_TYPE_QAPO)),
        std::make_unique<KvDROCamera>(UsbRecord(KVCAM_PRODUCT_TYPE_QAPU)),
        std::make_unique<KvQAPUCamera>(MipiRecord()),
    };
    for (auto& camera : cameras) {
        OpenQuietly(*camera);
        uint16_t value = 0;
        EXPECT_EQ(camera->AP1302SensorRegisterRead(0x20, 0x3012, value), 0);
        EXPECT_EQ(value, 0x0440);
        EXPECT_EQ(camera->AP1302SensorRegisterWrite(0x20, 0x3012, 0x0100), 0);
        EXPECT_EQ(ap1302->sensorRegister(0x20, 0x3012), 0x0100);
        ap1302->setSensorRegister(0x20, 0x3012, 0x0440);
    }
}

// The unique ID comes from a programmed header, and from the sensor's fuses through the family's
// AP1302 path when the header is blank.
TEST_F(AP1302Paths, SensorUniqueIdOnEveryFamily)
{
    ap1302->addSensor(0x20, 0x0A56);
    ap1302->setFuseId(0x20, 0x3800, {0x0001, 0x0203, 0x0405, 0x0607, 0x0809, 0x0A0B, 0x0C0D, 0x0E0F});
    KvHeaderV3 programmed{};
    programmed.headerVersion = 3;
    programmed.fixChecksum = 0x1234;
    for (uint8_t i = 0; i < 16; ++i)
        programmed.sensorFuseId[i] = static_cast<uint8_t>(0xF0 + i);
    Bytes header(sizeof(KvHeaderV3));
    std::memcpy(header.data(), &programmed, sizeof(KvHeaderV3));

    std::unique_ptr<KvKaveloCamera> cameras[] = {
        std::make_unique<KvDRACamera>(UsbRecord(KVCAM_PRODUCT_TYPE_QAPO)),
        std::make_unique<KvDROCamera>(UsbRecord(KVCAM_PRODUCT_TYPE_QAPU)),
        std::make_unique<KvQAPUCamera>(MipiRecord()),
    };
    for (auto& camera : cameras) {
        OpenQuietly(*camera);
        // Blank headers: the EEPROM is erased, the MCU holds 0xFF.
        eeprom->fill(0, Bytes(125, 0xFF));
        mcu->setBootDataHeader(Bytes(125, 0xFF));
        std::string uid;
        ASSERT_EQ(camera->GetSensorUniqueID(uid), 0);
        // The fuse word at base + 14 first.
        EXPECT_EQ(uid, "0E0F0C0D0A0B08090607040502030001");
        EXPECT_FALSE(ap1302->transfers().empty());

        eeprom->fill(0, header);
        mcu->setBootDataHeader(header);
        ap1302->clearLog();
        ASSERT_EQ(camera->GetSensorUniqueID(uid), 0);
        EXPECT_EQ(uid, "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF");
        EXPECT_TRUE(ap1302->transfers().empty());
    }
}

}  // namespace
