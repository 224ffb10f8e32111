// The board models these tests stand on, where they check what they receive: the boot-data
// EEPROM's pages and halves, and the bridge's AP1302 and boot-loader-mode selectors.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "ModelBoards.h"
#include "models/KvDRACamera.h"

namespace {

using namespace modeltest;
using ::testing::ElementsAre;

class BoardModels : public BoardsTest {};

TEST_F(BoardModels, EepromWritesPagesAndReadsAcrossItsHalves)
{
    KvDRACamera camera(UsbRecord(KVCAM_PRODUCT_TYPE_QAPO));
    OpenQuietly(camera);
    uint8_t data[4] = {1, 2, 3, 4};
    ASSERT_EQ(camera.GenericI2CWrite(0x54, 2, 0x00FC, 4, data), 0);
    ASSERT_EQ(camera.GenericI2CWrite(0x55, 2, 0x0000, 4, data), 0);
    EXPECT_EQ(eeprom->memory(0x00FC, 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(eeprom->memory(0x10000, 4), (Bytes{1, 2, 3, 4}));

    // Erased cells read 0xFF; a sequential read wraps inside the bank it was sent to, so a read
    // at 0x54 past 0xFFFF goes on at offset 0 of the lower half, not into the upper one.
    eeprom->fill(0xFFFE, Bytes{0xAA, 0xBB});
    eeprom->fill(0x0000, Bytes{7, 8});
    uint8_t read[4] = {};
    ASSERT_EQ(camera.GenericI2CRead(0x54, 2, 0xFFFE, 4, read), 0);
    EXPECT_THAT(read, ElementsAre(0xAA, 0xBB, 7, 8));
    // Two bytes read; the last two are left from the read before.
    ASSERT_EQ(camera.GenericI2CRead(0x55, 2, 0x0100, 2, read), 0);
    EXPECT_THAT(read, ElementsAre(0xFF, 0xFF, 7, 8));
}

TEST_F(BoardModels, EepromReportsWritesThatLeaveTheirPage)
{
    KvDRACamera camera(UsbRecord(KVCAM_PRODUCT_TYPE_QAPO));
    OpenQuietly(camera);
    uint8_t data[4] = {1, 2, 3, 4};
    int result = 0;
    auto crossPage = [&] {
        result = camera.GenericI2CWrite(0x54, 2, 0x00FE, 4, data);
        bed.reportModelFaults();
    };
    EXPECT_NONFATAL_FAILURE(crossPage(), "leaves its 256-byte page");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(eeprom->memory(0x00FE, 4), Bytes(4, 0xFF));
    EXPECT_TRUE(eeprom->writes().empty());
}

TEST_F(BoardModels, IspSelectorChecksItsProtocol)
{
    auto query = [&](uint8_t code, uint16_t size, std::vector<uint8_t> data, std::vector<uint8_t>* out = nullptr) {
        uvc_xu_control_query q{};
        q.unit = 3;
        q.selector = 5;
        q.query = code;
        q.size = size;
        const int error = xu->handle(q, data);
        if (out)
            *out = data;
        return error;
    };
    ap1302->setRegister(0x1000, 0x0102);
    EXPECT_EQ(query(UVC_GET_CUR, 5, std::vector<uint8_t>(5)), EPIPE);  // nothing read yet
    EXPECT_EQ(query(UVC_SET_CUR, 5, {2, 0x10, 0x00, 0, 0}), EPIPE);   // no such op
    EXPECT_EQ(query(UVC_SET_CUR, 4, {1, 0x10, 0x00, 0}), ENOBUFS);
    EXPECT_EQ(query(UVC_SET_CUR, 5, {1, 0x10, 0x00, 0, 0}), 0);
    std::vector<uint8_t> reply;
    EXPECT_EQ(query(UVC_GET_CUR, 5, std::vector<uint8_t>(5), &reply), 0);
    EXPECT_THAT(reply, ElementsAre(1, 0x10, 0x00, 0x01, 0x02));
    // One answer per read.
    EXPECT_EQ(query(UVC_GET_CUR, 5, std::vector<uint8_t>(5)), EPIPE);
}

TEST_F(BoardModels, BootLoaderModeSelectorKeepsItsByte)
{
    auto query = [&](uint8_t code, std::vector<uint8_t>& data) {
        uvc_xu_control_query q{};
        q.unit = 3;
        q.selector = 12;
        q.query = code;
        q.size = static_cast<uint16_t>(data.size());
        return xu->handle(q, data);
    };
    std::vector<uint8_t> byte{0x5A};
    EXPECT_EQ(query(UVC_SET_CUR, byte), 0);
    EXPECT_EQ(xu->bootLoaderMode(), 0x5A);
    xu->setBootLoaderMode(2);
    std::vector<uint8_t> read{0};
    EXPECT_EQ(query(UVC_GET_CUR, read), 0);
    EXPECT_THAT(read, ElementsAre(2));
    std::vector<uint8_t> tooLong{0, 0};
    EXPECT_EQ(query(UVC_GET_CUR, tooLong), ENOBUFS);
}

}  // namespace
