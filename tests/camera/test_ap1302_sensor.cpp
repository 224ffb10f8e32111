// Sensor access behind the AP1302: the transfer-register sequences, status polling, the checks
// that turn failed accesses into failures, and the sensor unique ID from the header or the fuses.
// Every case runs over both transports of the maker's boards: the I2C bus of a MIPI board (the
// AP1302 window of the MCU) and the I2C tunnel of a USB board's extension unit.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "harness/AP1302Model.h"
#include "harness/SleepLog.h"
#include "harness/FakeCommand.h"
#include "harness/I2cBusModel.h"
#include "harness/LogCapture.h"
#include "harness/MakerMcuModel.h"
#include "harness/MakerXuModel.h"
#include "harness/TestbedTest.h"
#include "harness/V4L2NodeModel.h"
#include "io/MIPICameraControl.h"
#include "models/KvDROCamera.h"
#include "models/KvQAPUCamera.h"

namespace {
namespace ap1302_sensor {

using kvtest::AP1302Model;
using Access = AP1302Model::Access;
using Direction = AP1302Model::Direction;

// This is the transfer unit's status register. In the sequences below a read of 1 is polled as
// busy and 0 as idle, and the last programming write goes to it.
constexpr uint16_t kStatus = 0x60AC;
// The MCU's I2C address on both rigs.
constexpr uint8_t kMcu = 0x48;

enum class Transport { I2c, Tunnel };

// One board with its MCU at 0x48 and an AP1302 behind it, and a camera of its family on it.
class Rig {
public:
    virtual ~Rig() = default;
    // Tests talk only to this camera and to the two chip models, so each test body runs unchanged
    // over both transports.
    virtual KvKaveloCamera& camera() = 0;
    // Device requests one failed access of the camera costs (the I2C channel retries).
    virtual size_t attemptsPerFailedAccess() const = 0;
    // Fresh chips at the MCU's address, the camera object stays.
    virtual void Replug() = 0;
    // Log lines start with this name, so expected messages are built from it.
    std::string productName() { return camera().GetCameraInfo().productName; }

    // Shared with the bus or extension-unit model the rig plugs them into, so a test inspects the
    // very chips the camera talks to.
    std::shared_ptr<AP1302Model> ap1302;
    std::shared_ptr<kvtest::MakerMcuModel> mcu;

protected:
    // The MCU model is built around the AP1302 model, which is how accesses through the MCU reach
    // the ISP.
    void NewChips()
    {
        ap1302 = std::make_shared<AP1302Model>();
        mcu = std::make_shared<kvtest::MakerMcuModel>(ap1302);
    }
};

class I2cRig : public Rig {
public:
    // Bus 4 here and in the camera info below must match for the camera to find the model.
    explicit I2cRig(kvtest::Testbed& bed) : bus(kvtest::I2cBusModel::install(bed, 4))
    {
        // Chips are plugged in before the camera is built, so that Open already finds them at
        // 0x48.
        Replug();
        cameraInfo info;
        info.interfaceType = INTERFACE_MIPI_CSI2;
        info.productType = KVCAM_PRODUCT_TYPE_QAPU;
        info.productName = "QAPU-AR0234";
        info.i2cBus = 4;
        info.i2cNode = "/dev/i2c-4";
        info.i2cAddress = kMcu;
        board = std::make_unique<KvQAPUCamera>(info);
        board->Open();
    }
    KvKaveloCamera& camera() override { return *board; }
    // The I2C channel retries each failed access kI2CAttempts times, so one failed access costs
    // that many requests.
    size_t attemptsPerFailedAccess() const override { return MIPICameraControl::kI2CAttempts; }
    void Replug() override
    {
        NewChips();
        bus->plug(kMcu, mcu);
    }

    std::shared_ptr<kvtest::I2cBusModel> bus;
    std::unique_ptr<KvQAPUCamera> board;
};

class TunnelRig : public Rig {
public:
    // Members are initialized in declaration order, so node exists before xu is installed on it.
    explicit TunnelRig(kvtest::Testbed& bed)
        : udevadm("udevadm", ""), node(kvtest::V4L2NodeModel::install(bed, 0, "DRO Camera")),
          xu(kvtest::MakerXuModel::install(*node))
    {
        Replug();
        cameraInfo info;
        info.interfaceType = INTERFACE_USB;
        info.productType = KVCAM_PRODUCT_TYPE_QAPU;
        info.productName = "DRO-AR0234";
        // The card name matches the name the V4L2 node model was installed with.
        info.cardName = "DRO Camera";
        info.videoNode = node->devnode();
        board = std::make_unique<KvDROCamera>(info);
        board->Open();
    }
    KvKaveloCamera& camera() override { return *board; }
    // The tunnel makes one request per access.
    size_t attemptsPerFailedAccess() const override { return 1; }
    void Replug() override
    {
        NewChips();
        xu->plug(kMcu, mcu);
    }

    kvtest::FakeCommand udevadm;
    std::shared_ptr<kvtest::V4L2NodeModel> node;
    std::shared_ptr<kvtest::MakerXuModel> xu;
    std::unique_ptr<KvDROCamera> board;
};

class AP1302RigTest : public kvtest::TestbedTest, public testing::WithParamInterface<Transport> {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        // When the base SetUp skips the test, no rig is built and the body does not run.
        if (IsSkipped())
            return;
        if (GetParam() == Transport::I2c)
            rig = std::make_unique<I2cRig>(bed);
        else
            rig = std::make_unique<TunnelRig>(bed);
    }
    // Replaces both chip models with new ones, so nothing a previous case set up carries over; the
    // camera object stays.
    void ResetRig() { rig->Replug(); }

    std::unique_ptr<Rig> rig;
};


// Accesses in the form the AP1302 model logs them: direction, register and value.
Access R(uint16_t reg, uint16_t value) { return {false, reg, value}; }
Access W(uint16_t reg, uint16_t value) { return {true, reg, value}; }

// One text line per access, so a mismatch shows as a readable diff of register sequences.
std::string Show(const std::vector<Access>& accesses)
{
    std::string out;
    for (const Access& a : accesses) {
        char text[32];
        std::snprintf(text, sizeof(text), "%s %04x=%04x\n", a.write ? "W" : "R", a.reg, a.value);
        out += text;
    }
    return out;
}

std::vector<Access> Repeat(const Access& access, int times) { return std::vector<Access>(times, access); }

std::vector<Access> Join(std::initializer_list<std::vector<Access>> parts)
{
    std::vector<Access> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

class AP1302Sensor : public AP1302RigTest {};

// Runs with shorter-than-real waits of its own.
class AP1302SensorTiming : public AP1302RigTest {
protected:
    // The divisor is set before the base SetUp, so it already applies while the rig opens the
    // camera.
    void SetUp() override
    {
        // Real pauses shortened twentyfold: the two settle waits still take 2 x 25 ms.
        kvtest::setSleepDivisor(20);
        AP1302RigTest::SetUp();
    }
};

TEST_P(AP1302Sensor, ReadProgramsTheTransferUnitAndPollsUntilIdle)
{
    rig->ap1302->addSensor(0x10, 0x0A56);
    // Two busy status reads follow the start of the transfer before it reads idle.
    rig->ap1302->setBusyCycles(2);
    uint16_t value = 0;
    EXPECT_EQ(rig->camera().AP1302SensorRegisterRead(0x10, 0x3000, value), 0);
    EXPECT_EQ(value, 0x0A56);
    // A read checks the ISP identity and the idle status, then makes seven programming writes
    // ending on the status register. It checks the identity again, polls two busy statuses and one
    // idle status, then fetches the sensor's value from 0x60A4.
    const auto expected = Join({
        {R(0x0000, 0x0265), R(kStatus, 0)},
        {W(0x60A8, 0), W(0x60AA, 2), W(0x60A0, 0x0310), W(0x60A2, 0x3000), W(0x60A4, 0), W(0x60A6, 0x60A4),
         W(kStatus, 0x6032)},
        {R(0x0000, 0x0265)},
        Repeat(R(kStatus, 1), 2),
        {R(kStatus, 0), R(0x60A4, 0x0A56)},
    });
    EXPECT_EQ(Show(rig->ap1302->accesses()), Show(expected));
}

TEST_P(AP1302Sensor, WriteProgramsTheTransferUnitWithoutIspCheck)
{
    rig->ap1302->addSensor(0x20, 0x0A56);
    rig->ap1302->setBusyCycles(1);
    kvtest::LogCapture log;
    EXPECT_EQ(rig->camera().AP1302SensorRegisterWrite(0x20, 0x304A, 0x0210), 0);
    EXPECT_EQ(rig->ap1302->sensorRegister(0x20, 0x304A), 0x0210);
    // Unlike a read, the write makes no ISP identity read. It starts at the idle check, programs
    // the unit with the value in 0x60A2 and the register in 0x60A6, then polls one busy status and
    // one idle status.
    const auto expected = std::vector<Access>{
        R(kStatus, 0),        W(0x60A8, 0),      W(0x60AA, 2),          W(0x60A0, 0),   W(0x60A2, 0x0210),
        W(0x60A4, 0xF320),    W(0x60A6, 0x304A), W(kStatus, 0x0301),    R(kStatus, 1),  R(kStatus, 0),
    };
    EXPECT_EQ(Show(rig->ap1302->accesses()), Show(expected));
    // The logged register and data are lowercase hex without leading zeros.
    EXPECT_TRUE(log.contains(rig->productName() +
                             ": AP1302SensorRegisterWrite AdvWriteSensorRegister Success. Sensor Reg=0x304a, Data=0x210"));
}

TEST_P(AP1302Sensor, HungTransferUnitIsPolledAFixedNumberOfTimes)
{
    rig->ap1302->addSensor(0x20, 0x0A56);
    // A status stuck at 1 never reads idle, so the idle check before the transfer fails.
    rig->ap1302->setStuckStatus(0x0001);
    kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
    uint16_t value = 0x7777;
    EXPECT_EQ(rig->camera().AP1302SensorRegisterRead(0x20, 0x3000, value), -1);
    // The read polls the stuck status 21 times and the write 20 times; neither starts a transfer
    // or touches the output value.
    EXPECT_EQ(rig->ap1302->readsOf(kStatus), 21u);
    EXPECT_EQ(value, 0x7777);
    // Clears the access log so the write's status reads are counted alone.
    rig->ap1302->clearLog();
    EXPECT_EQ(rig->camera().AP1302SensorRegisterWrite(0x20, 0x3000, 1), -1);
    EXPECT_EQ(rig->ap1302->readsOf(kStatus), 20u);
    EXPECT_TRUE(rig->ap1302->transfers().empty());
    const std::string name = rig->productName();
    EXPECT_EQ(log.messages(), (std::vector<std::string>{name + ": AP1302SensorRegisterRead I2C BUS 1 Check Fail!",
                                                         name + ": AP1302SensorRegisterWrite I2C BUS 1 Check Fail!"}));
}

TEST_P(AP1302Sensor, TransferThatNeverCompletesFailsTheStatusCheck)
{
    rig->ap1302->addSensor(0x20, 0x0A56);
    // 100 busy cycles outlast the polling, so the transfer starts but never reads idle.
    rig->ap1302->setBusyCycles(100);
    kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
    uint16_t value = 0x7777;
    EXPECT_EQ(rig->camera().AP1302SensorRegisterRead(0x20, 0x3000, value), -1);
    // One idle poll before the transfer, 21 afterwards.
    EXPECT_EQ(rig->ap1302->readsOf(kStatus), 22u);
    EXPECT_EQ(value, 0x7777);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{rig->productName() + ": AP1302SensorRegisterRead Check Status Fail!"});
}

TEST_P(AP1302Sensor, WriteWhoseTransferNeverCompletesFails)
{
    rig->ap1302->addSensor(0x20, 0x0A56);
    rig->ap1302->setBusyCycles(100);
    kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
    EXPECT_EQ(rig->camera().AP1302SensorRegisterWrite(0x20, 0x3000, 1), -1);
    // This counts all 21 status reads of the write, the idle check included.
    EXPECT_EQ(rig->ap1302->readsOf(kStatus), 21u);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{rig->productName() + ": AP1302SensorRegisterWrite Check Status Fail!"});
}

TEST_P(AP1302Sensor, FailedAccessesAreFailuresNotStaleSuccesses)
{
    struct Case {
        const char* what;
        uint16_t reg;
        Direction direction;
        int skip;
        bool write;  // the operation under test
        const char* message;
    };
    // The skip count lets that many matching accesses through first. Skip 1 fails the second
    // identity read or the second status read, the one after programming, so each stage's failure
    // names its own check.
    const Case cases[] = {
        {"ISP identity before the transfer", 0x0000, Direction::Reads, 0, false, "Check ISP ID Fail!"},
        {"ISP identity after programming", 0x0000, Direction::Reads, 1, false, "Check ISP ID Fail!"},
        {"idle status", kStatus, Direction::Reads, 0, false, "I2C BUS 1 Check Fail!"},
        {"completion status", kStatus, Direction::Reads, 1, false, "Check Status Fail!"},
        {"operand write", 0x60A2, Direction::Writes, 0, false, "I2C BUS 1 Check Fail!"},
        {"final value read", 0x60A4, Direction::Reads, 0, false, "Check Status Fail!"},
        {"idle status", kStatus, Direction::Reads, 0, true, "I2C BUS 1 Check Fail!"},
        {"operand write", 0x60A6, Direction::Writes, 0, true, "I2C BUS 1 Check Fail!"},
        {"completion status", kStatus, Direction::Reads, 1, true, "Check Status Fail!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.write ? "write: " : "read: ") + c.what);
        // Fresh chips for each case, so one case's refusal does not fail the next.
        ResetRig();
        rig->ap1302->addSensor(0x20, 0x0A56);
        // Refuses 100000 accesses in the given direction with EREMOTEIO, after letting skip of
        // them through.
        rig->ap1302->refuse(c.reg, 100000, EREMOTEIO, c.direction, c.skip);
        kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
        uint16_t value = 0x7777;
        const int result = c.write ? rig->camera().AP1302SensorRegisterWrite(0x20, 0x3000, 5)
                                   : rig->camera().AP1302SensorRegisterRead(0x20, 0x3000, value);
        EXPECT_EQ(result, -1);
        // Every failed read here leaves the output value as it was.
        EXPECT_EQ(value, 0x7777);
        const std::string op = c.write ? "AP1302SensorRegisterWrite " : "AP1302SensorRegisterRead ";
        EXPECT_TRUE(log.contains(rig->productName() + ": " + op + c.message)) << testing::PrintToString(log.messages());
    }
}

// A boot-data header of version 3 at MCU register 0x4000 with fuse bytes 00..0f.
kvtest::Bytes HeaderV3(uint16_t fixChecksum)
{
    // The fix checksum is set as given, not computed, so a test chooses whether the header counts
    // as programmed: 0x1234 is accepted and 0xFFFF is not.
    KvHeaderV3 header{};
    header.headerVersion = 3;
    for (int i = 0; i < 16; ++i)
        header.sensorFuseId[i] = static_cast<uint8_t>(i);
    header.fixChecksum = fixChecksum;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
    return kvtest::Bytes(bytes, bytes + sizeof(header));
}

TEST_P(AP1302Sensor, UniqueIdFromAProgrammedHeaderTouchesNoSensor)
{
    // The header sits at MCU register 0x4000. Its 16 fuse bytes become the ID as uppercase hex in
    // order, with no access to the AP1302.
    rig->mcu->set(0x4000, HeaderV3(0x1234));
    kvtest::LogCapture log;
    std::string uid;
    EXPECT_EQ(rig->camera().GetSensorUniqueID(uid), 0);
    EXPECT_EQ(uid, "000102030405060708090A0B0C0D0E0F");
    EXPECT_TRUE(rig->ap1302->accesses().empty());
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  rig->productName() + ": GetSensorUniqueID Check Header V3 SUCCESS!",
                                  rig->productName() + ": GetSensorUniqueID Get Header V3 Fuse ID: " + uid}));
}

TEST_P(AP1302Sensor, UnprogrammedHeaderFallsBackToTheSensorFuses)
{
    rig->mcu->set(0x4000, HeaderV3(0xFFFF));
    // Probing goes through sensor addresses in order; a sensor answering with chip ID 0 is passed
    // over for the next.
    rig->ap1302->addSensor(0x20, 0x0000);  // answers, but with chip ID 0
    rig->ap1302->addSensor(0x6C, 0x2557);
    // For chip ID 0x2557 the fuse words start at 0x34C0.
    rig->ap1302->setFuseId(0x6C, 0x34C0, {1, 2, 3, 4, 5, 6, 7, 8});
    kvtest::LogCapture log;
    std::string uid = "unchanged";
    EXPECT_EQ(rig->camera().GetSensorUniqueID(uid), 0);
    // Eight fuse words read upward from the base become the ID in reverse order, four hex digits
    // each: words 1 to 8 give 0008 down to 0001.
    EXPECT_EQ(uid, "00080007000600050004000300020001");
    EXPECT_TRUE(log.contains(rig->productName() + ": GetSensorUniqueID Check Header V3 Fix Checksum Fail: 0xffff"));
    EXPECT_TRUE(log.contains(rig->productName() + ": GetSensorUniqueID GetUniqueSensorID Success! Sensor UID = " + uid));

    std::vector<std::string> transfers;
    for (const auto& t : rig->ap1302->transfers()) {
        char text[40];
        std::snprintf(text, sizeof(text), "%s %02x %04x=%04x", t.write ? "W" : "R", t.sensor, t.reg, t.value);
        transfers.push_back(text);
    }
    // Before the fuse reads, two writes go to 0x304C and 0x304A of the sensor that was found.
    EXPECT_EQ(transfers, (std::vector<std::string>{
                             "R 20 3000=0000", "R 6c 3000=2557", "W 6c 304c=0100", "W 6c 304a=0210",
                             "R 6c 34c0=0001", "R 6c 34c2=0002", "R 6c 34c4=0003", "R 6c 34c6=0004",
                             "R 6c 34c8=0005", "R 6c 34ca=0006", "R 6c 34cc=0007", "R 6c 34ce=0008"}));
}

TEST_P(AP1302Sensor, OlderHeaderGoesStraightToTheSensorWithTheDefaultFuseBase)
{
    kvtest::Bytes header(144, 0);
    // A version-2 header is checked no further: the ID comes from the sensor, and no header-v3
    // line is logged.
    header[0] = 2;
    rig->mcu->set(0x4000, header);
    rig->ap1302->addSensor(0x20, 0x0A56);
    // Chip ID 0x0A56 uses the default fuse base 0x3800.
    rig->ap1302->setFuseId(0x20, 0x3800, {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888});
    kvtest::LogCapture log;
    std::string uid;
    EXPECT_EQ(rig->camera().GetSensorUniqueID(uid), 0);
    EXPECT_EQ(uid, "88887777666655554444333322221111");
    for (const std::string& m : log.messages())
        EXPECT_EQ(m.find("Header V3"), std::string::npos) << m;
}

TEST_P(AP1302Sensor, StandbySensorIsWokenFirst)
{
    rig->ap1302->addSensor(0x20, 0x0A56);
    rig->ap1302->setFuseId(0x20, 0x3800, {1, 2, 3, 4, 5, 6, 7, 8});
    rig->ap1302->setStandby(true);
    rig->ap1302->setWakeReads(2);
    kvtest::LogCapture log;
    std::string uid;
    EXPECT_EQ(rig->camera().GetSensorUniqueID(uid), 0);
    EXPECT_TRUE(log.contains(rig->productName() + ": GetSensorUniqueID Wake Sensor Up Success!"));
    // This wake costs 4 reads of the state register 0x601A and a single write to it.
    EXPECT_EQ(rig->ap1302->readsOf(0x601A), 4u);
    std::vector<Access> stateWrites;
    for (const Access& a : rig->ap1302->accesses())
        if (a.write && a.reg == 0x601A)
            stateWrites.push_back(a);
    EXPECT_EQ(Show(stateWrites), Show({W(0x601A, 0x0380)}));
}

TEST_P(AP1302Sensor, SensorThatStaysInStandbyIsReportedAndTheReadGoesOn)
{
    rig->ap1302->addSensor(0x20, 0x0A56);
    rig->ap1302->setFuseId(0x20, 0x3800, {1, 2, 3, 4, 5, 6, 7, 8});
    rig->ap1302->setStandby(true);
    // Here the wake never takes. The state is polled 11 times in all and the failure is logged,
    // yet the unique ID is still read and the call returns 0.
    rig->ap1302->setWakeReads(-1);
    kvtest::LogCapture log;
    std::string uid;
    EXPECT_EQ(rig->camera().GetSensorUniqueID(uid), 0);
    EXPECT_TRUE(log.contains(rig->productName() + ": GetSensorUniqueID Wake Sensor Up Fail!"));
    EXPECT_EQ(rig->ap1302->readsOf(0x601A), 11u);
}

TEST_P(AP1302Sensor, AwakeSensorIsLeftAlone)
{
    rig->ap1302->addSensor(0x20, 0x0A56);
    std::string uid;
    EXPECT_EQ(rig->camera().GetSensorUniqueID(uid), 0);
    // An awake sensor costs one state read and no write.
    EXPECT_EQ(rig->ap1302->readsOf(0x601A), 1u);
    for (const Access& a : rig->ap1302->accesses())
        EXPECT_FALSE(a.write && a.reg == 0x601A);
}

TEST_P(AP1302Sensor, SilentIspIsTriedFiftyTimes)
{
    rig->ap1302->refuse(0x0000, 100000, EREMOTEIO, Direction::Reads);
    kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
    std::string uid = "unchanged";
    EXPECT_EQ(rig->camera().GetSensorUniqueID(uid), -1);
    EXPECT_EQ(uid, "unchanged");
    // Fifty identity checks, each costing the transport's attempts: 50 x kI2CAttempts requests
    // over I2C, 50 over the tunnel.
    EXPECT_EQ(rig->ap1302->attemptsOn(0x0000), 50u * rig->attemptsPerFailedAccess());
    EXPECT_EQ(log.messages().back(), rig->productName() + ": GetSensorUniqueID Check ISP ID Fail!");
}

TEST_P(AP1302Sensor, TheUsbFirmwareVersionIsLoggedWheneverTheCameraHasOne)
{
    rig->ap1302->addSensor(0x20, 0x0A56);
    // Null on the I2C rig, which has no extension unit to set a version on.
    auto* tunnel = dynamic_cast<TunnelRig*>(rig.get());
    struct Case {
        std::array<uint8_t, 4> version;
        const char* logged;  // a failed read leaves the version empty
    };
    for (const Case& c : {Case{{24, 7, 3, 1}, "24.07.03.01"}, Case{{0, 7, 3, 1}, ""}}) {
        if (tunnel)
            tunnel->xu->setFirmwareVersion(c.version);
        kvtest::LogCapture log;
        std::string uid;
        rig->camera().GetSensorUniqueID(uid);
        const std::string line = rig->productName() + ": GetSensorUniqueID Get USB FW Ver: " + c.logged;
        // A MIPI board has no USB bridge to ask.
        EXPECT_EQ(log.count(line), tunnel ? 1u : 0u) << line;
    }
}

TEST_P(AP1302Sensor, NoSensorBehindTheIspFails)
{
    kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
    std::string uid = "unchanged";
    EXPECT_EQ(rig->camera().GetSensorUniqueID(uid), -1);
    EXPECT_EQ(uid, "unchanged");
    std::vector<uint8_t> probed;
    for (const auto& t : rig->ap1302->transfers())
        probed.push_back(t.sensor);
    // With no sensor answering, the three addresses are probed in this order before the ID fails.
    EXPECT_EQ(probed, (std::vector<uint8_t>{0x20, 0x6C, 0x6E}));
    EXPECT_EQ(log.messages().back(), rig->productName() + ": GetSensorUniqueID Check Sensor SID Fail!");
}

TEST_P(AP1302Sensor, FailedFuseWordReadFailsTheUniqueId)
{
    rig->ap1302->addSensor(0x20, 0x0A56);
    rig->ap1302->setFuseId(0x20, 0x3800, {1, 2, 3, 4, 5, 6, 7, 8});
    // The chip-ID read and fuse words 0..2 get their value; fuse word 3 does not.
    rig->ap1302->refuse(0x60A4, 100000, EREMOTEIO, Direction::Reads, 4);
    kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
    std::string uid = "unchanged";
    EXPECT_EQ(rig->camera().GetSensorUniqueID(uid), -1);
    EXPECT_EQ(uid, "unchanged");
    // The failing word's index appears in the message, and the ID is left unchanged.
    EXPECT_EQ(log.messages().back(), rig->productName() + ": GetSensorUniqueID Read FuseID[3] Fail");
}

TEST_P(AP1302SensorTiming, UniqueIdFromTheSensorWaitsForTheSensor)
{
    rig->ap1302->addSensor(0x20, 0x0A56);
    std::string uid;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rig->camera().GetSensorUniqueID(uid), 0);
    // Only a lower bound is checked, so a slow machine cannot fail it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

// Names the instantiated tests by transport, e.g.
// Transports/AP1302Sensor.NoSensorBehindTheIspFails/I2c.
std::string TransportName(const testing::TestParamInfo<Transport>& info)
{
    return info.param == Transport::I2c ? "I2c" : "Tunnel";
}

INSTANTIATE_TEST_SUITE_P(Transports, AP1302Sensor, testing::Values(Transport::I2c, Transport::Tunnel), TransportName);
INSTANTIATE_TEST_SUITE_P(Transports, AP1302SensorTiming, testing::Values(Transport::I2c, Transport::Tunnel),
                         TransportName);

}  // namespace ap1302_sensor
}  // namespace
