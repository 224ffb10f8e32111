// The i2c-dev bus model and its chips, driven through real system calls on /dev/i2c-3.
#include "harness/I2cBusModel.h"
#include "harness/RegisterChip.h"
#include "harness/TestbedTest.h"
#include "harness/UniqueFd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <vector>

namespace kvtest {
namespace {

using ::testing::ElementsAre;

// This chip is plugged in by the fixture, and registers 0x1234 to 0x1237 hold de ad be ef.
constexpr std::uint8_t kCamera = 0x48;
constexpr std::uint8_t kEeprom = 0x50;

// ioctl result and errno, so that tests can compare both.
struct Outcome {
    int result;
    int error;
};

Outcome rdwr(int fd, std::vector<i2c_msg>& msgs, __u32 nmsgs)
{
    // An empty vector sends a null array. With an explicit nmsgs, this lets a case claim messages
    // that are not there.
    i2c_rdwr_ioctl_data transfer{msgs.empty() ? nullptr : msgs.data(), nmsgs};
    errno = 0;
    const int result = ::ioctl(fd, I2C_RDWR, &transfer);
    return Outcome{result, result < 0 ? errno : 0};
}

// Sends the vector's own length as the message count.
Outcome rdwr(int fd, std::vector<i2c_msg>& msgs)
{
    return rdwr(fd, msgs, static_cast<__u32>(msgs.size()));
}

// I2C_SLAVE, I2C_RETRIES and I2C_TIMEOUT take their argument as an integer value, not a pointer,
// so the value goes straight into ioctl.
Outcome byValue(int fd, unsigned long request, unsigned long value)
{
    errno = 0;
    const int result = ::ioctl(fd, request, value);
    return Outcome{result, result < 0 ? errno : 0};
}

class I2cBusTest : public TestbedTest {
protected:
    void SetUp() override
    {
        TestbedTest::SetUp();
        // When the base fixture skipped the test, there is no bed to install a bus on.
        if (IsSkipped()) {
            return;
        }
        // Bus number 3 is what makes /dev/i2c-3 exist for the open below.
        bus = I2cBusModel::install(bed, 3, "kvtest adapter");
        camera = std::make_shared<RegisterChip>();
        camera->set(0x1234, Bytes{0xde, 0xad, 0xbe, 0xef});
        bus->plug(kCamera, camera);
        fd.reset(::open("/dev/i2c-3", O_RDWR | O_NONBLOCK));
        ASSERT_TRUE(fd.valid()) << std::strerror(errno);
    }

    std::shared_ptr<I2cBusModel> bus;
    std::shared_ptr<RegisterChip> camera;
    UniqueFd fd;
};

TEST_F(I2cBusTest, CombinedTransferReadsRegistersFromTheChip)
{
    std::uint8_t reg[2] = {0x12, 0x34};
    std::uint8_t data[4] = {};
    std::vector<i2c_msg> msgs = {{kCamera, 0, 2, reg}, {kCamera, I2C_M_RD, 4, data}};

    const Outcome outcome = rdwr(fd.get(), msgs);

    // On success, I2C_RDWR returns the number of messages transferred.
    EXPECT_EQ(outcome.result, 2);
    EXPECT_THAT(data, ElementsAre(0xde, 0xad, 0xbe, 0xef));
    const auto messages = bus->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].address, kCamera);
    EXPECT_EQ(messages[0].flags, 0);
    EXPECT_EQ(messages[0].bytes, (Bytes{0x12, 0x34}));
    EXPECT_TRUE(messages[0].acked);
    EXPECT_EQ(messages[1].flags, I2C_M_RD);
    EXPECT_EQ(messages[1].bytes, (Bytes{0xde, 0xad, 0xbe, 0xef}));
    // The register pointer ends past the four bytes read: 0x1234 + 4 = 0x1238.
    EXPECT_EQ(camera->pointer(), 0x1238u);

    // The request log holds the caller's structures: the argument, the message array, then each buffer.
    const auto requests = bus->log().requests();
    ASSERT_EQ(requests.size(), 1u);
    const LoggedRequest& request = requests[0];
    EXPECT_EQ(request.name, "I2C_RDWR");
    EXPECT_EQ(request.code, static_cast<unsigned long>(I2C_RDWR));
    EXPECT_EQ(request.result, 2);
    ASSERT_EQ(request.blocks.size(), 4u);
    i2c_rdwr_ioctl_data argument{};
    ASSERT_EQ(request.received().size(), sizeof argument);
    std::memcpy(&argument, request.received().data(), sizeof argument);
    // The logged argument still holds the test's own array address, not a copy made by the model.
    EXPECT_EQ(argument.msgs, msgs.data());
    EXPECT_EQ(argument.nmsgs, 2u);
    // Pointers in logged structures keep the caller's values, also in the answer.
    EXPECT_EQ(request.blocks[1].answered, request.blocks[1].received);
    EXPECT_EQ(request.blocks[2].received, (Bytes{0x12, 0x34}));
    EXPECT_EQ(request.blocks[3].answered, (Bytes{0xde, 0xad, 0xbe, 0xef}));
}

TEST_F(I2cBusTest, WriteStoresRegistersWithAutoIncrement)
{
    std::uint8_t payload[5] = {0x00, 0xff, 0x01, 0x02, 0x03};  // register 0x00ff, three bytes
    std::vector<i2c_msg> msgs = {{kCamera, 0, 5, payload}};

    EXPECT_EQ(rdwr(fd.get(), msgs).result, 1);

    EXPECT_EQ(camera->get(0x00ff, 3), (Bytes{0x01, 0x02, 0x03}));
    // Reading 0x00fe checks that the three-byte write changed only registers 0x00ff to 0x0101.
    EXPECT_EQ(camera->get(0x00fe), 0x00) << "neighbours untouched";
}

TEST_F(I2cBusTest, RetriesAndTimeoutAreRecordedInOrder)
{
    EXPECT_EQ(byValue(fd.get(), I2C_RETRIES, 5).result, 0);
    EXPECT_EQ(byValue(fd.get(), I2C_TIMEOUT, 150).result, 0);
    EXPECT_EQ(byValue(fd.get(), I2C_RETRIES, 2).result, 0);
    // INT_MAX + 1 does not fit the kernel's int timeout, so this call must fail with EINVAL.
    const Outcome tooLong = byValue(fd.get(), I2C_TIMEOUT, static_cast<unsigned long>(INT_MAX) + 1);

    EXPECT_EQ(tooLong.error, EINVAL);
    EXPECT_THAT(bus->retriesSet(), ElementsAre(5u, 2u));
    EXPECT_THAT(bus->timeoutsSet(), ElementsAre(150u));
    // The rejected timeout still shows up in the request log even though timeoutsSet() leaves it
    // out. This gives four names in the log against three accepted values.
    EXPECT_THAT(bus->log().names(), ElementsAre("I2C_RETRIES", "I2C_TIMEOUT", "I2C_RETRIES", "I2C_TIMEOUT"));
    EXPECT_EQ(bus->log().count(I2C_RETRIES), 2u);
    // Entry 1 is the first I2C_TIMEOUT, whose value was 150.
    EXPECT_EQ(bus->log().requests()[1].value, 150u);
}

TEST_F(I2cBusTest, FuncsReportsAPlainI2cAdapter)
{
    unsigned long funcs = 0;
    ASSERT_EQ(::ioctl(fd.get(), I2C_FUNCS, &funcs), 0);
    // By default the bus announces plain I2C and nothing else.
    EXPECT_EQ(funcs, static_cast<unsigned long>(I2C_FUNC_I2C));
}

struct TransferCase {
    const char* name;
    int nakError;  // 0: the bus default
    std::function<std::vector<i2c_msg>(std::uint8_t* buffer)> messages;
    __u32 nmsgs;   // 0: the number of messages
    // This is the errno the failing I2C_RDWR must report.
    int error;
    // This is how many messages the bus records before the transfer fails. It is 0 when the
    // request is refused before anything reaches the wire.
    std::size_t messagesOnWire;
};

// Lets gtest print a failing case by its name instead of as raw bytes.
void PrintTo(const TransferCase& c, std::ostream* os)
{
    *os << c.name;
}

class I2cTransferErrorTest : public I2cBusTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(I2cTransferErrorTest, FailsLikeTheKernel)
{
    const TransferCase& c = GetParam();
    if (c.nakError != 0) {
        bus->setNakError(c.nakError);
    }
    // Bytes 0 and 1 are the register address 0x1234. Bytes 2 and 3 are 0x77 markers that a failed
    // read must leave alone.
    std::uint8_t buffer[16] = {0x12, 0x34, 0x77, 0x77};
    std::vector<i2c_msg> msgs = c.messages(buffer);

    // A non-zero nmsgs overrides the real length, so "count without array" sends 1 with a null
    // array.
    const Outcome outcome = rdwr(fd.get(), msgs, c.nmsgs != 0 ? c.nmsgs : static_cast<__u32>(msgs.size()));

    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.error, c.error) << std::strerror(outcome.error);
    EXPECT_EQ(bus->messages().size(), c.messagesOnWire);
    EXPECT_EQ(buffer[2], 0x77) << "read data reaches the caller only from a successful transfer";
}

std::vector<i2c_msg> registerRead(std::uint8_t* buffer, std::uint16_t readAddress)
{
    // Writes the register address to the camera, then reads two bytes from readAddress. With 0x21
    // the write is acked and only the read fails, so two messages reach the wire.
    return {{kCamera, 0, 2, buffer}, {readAddress, I2C_M_RD, 2, buffer + 2}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, I2cTransferErrorTest,
    ::testing::Values(
        TransferCase{"no chip at the address", 0,
                     [](std::uint8_t* b) { return std::vector<i2c_msg>{{0x21, 0, 2, b}}; }, 0, ENXIO, 1},
        TransferCase{"no chip, adapter answering EREMOTEIO", EREMOTEIO,
                     [](std::uint8_t* b) { return std::vector<i2c_msg>{{0x21, 0, 2, b}}; }, 0, EREMOTEIO, 1},
        TransferCase{"read from a missing chip after a write", 0,
                     [](std::uint8_t* b) { return registerRead(b, 0x21); }, 0, ENXIO, 2},
        TransferCase{"no messages", 0, [](std::uint8_t*) { return std::vector<i2c_msg>{}; }, 0, EINVAL, 0},
        TransferCase{"count without array", 0, [](std::uint8_t*) { return std::vector<i2c_msg>{}; }, 1, EINVAL, 0},
        TransferCase{"more than I2C_RDWR_IOCTL_MAX_MSGS", 0,
                     [](std::uint8_t* b) {
                         // One message over the limit, with every copy pointing at the same
                         // buffer.
                         return std::vector<i2c_msg>(I2C_RDWR_IOCTL_MAX_MSGS + 1, i2c_msg{kCamera, 0, 2, b});
                     },
                     0, EINVAL, 0},
        TransferCase{"message longer than 8192 bytes", 0,
                     [](std::uint8_t* b) { return std::vector<i2c_msg>{{kCamera, 0, 8193, b}}; }, 0, EINVAL, 0},
        TransferCase{"null buffer with a length", 0,
                     [](std::uint8_t*) { return std::vector<i2c_msg>{{kCamera, I2C_M_RD, 2, nullptr}}; }, 0, EFAULT, 0},
        TransferCase{"ten-bit address", 0,
                     [](std::uint8_t* b) { return std::vector<i2c_msg>{{0x123, I2C_M_TEN, 2, b}}; }, 0, EOPNOTSUPP, 0}),
    [](const ::testing::TestParamInfo<TransferCase>& info) {
        // Test names may hold only letters, digits and underscores, so "no chip at the address"
        // becomes "no_chip_at_the_address".
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

// What i2c-stub or a PC's SMBus controller announces: SMBus transfers, no plain I2C.
TEST_F(I2cBusTest, AnSmbusOnlyAdapterRefusesPlainTransfers)
{
    // This set leaves out I2C_FUNC_I2C, so combined transfers and plain read() and write() are
    // refused with EOPNOTSUPP.
    const unsigned long smbus = I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA |
                                I2C_FUNC_SMBUS_WORD_DATA | I2C_FUNC_SMBUS_I2C_BLOCK;
    bus->setFunctionality(smbus);
    unsigned long funcs = 0;
    ASSERT_EQ(::ioctl(fd.get(), I2C_FUNCS, &funcs), 0);
    EXPECT_EQ(funcs, smbus);

    std::uint8_t buffer[8] = {0x12, 0x34, 0x77, 0x77};
    std::vector<i2c_msg> read = registerRead(buffer, kCamera);
    EXPECT_EQ(rdwr(fd.get(), read).error, EOPNOTSUPP);
    std::vector<i2c_msg> tooLong = {{kCamera, 0, 8193, buffer}};
    EXPECT_EQ(rdwr(fd.get(), tooLong).error, EINVAL) << "i2c-dev judges the request before the adapter";
    ASSERT_EQ(byValue(fd.get(), I2C_SLAVE, kCamera).result, 0);
    errno = 0;
    EXPECT_EQ(::write(fd.get(), buffer, 2), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    errno = 0;
    EXPECT_EQ(::read(fd.get(), buffer + 2, 2), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);

    // The 0x77 markers and the trailing zeros show that no refused call wrote into the buffer.
    EXPECT_THAT(buffer, ElementsAre(0x12, 0x34, 0x77, 0x77, 0, 0, 0, 0));
    EXPECT_TRUE(bus->messages().empty()) << "nothing reaches the wire";
}

TEST_F(I2cBusTest, SlaveAddressBelongsToTheOpenFile)
{
    // The eeprom holds only two set bytes from register 0. The third byte read back, 0xff, shows
    // what the chip gives past them.
    auto eeprom = std::make_shared<RegisterChip>(1, 0xff);
    eeprom->set(0x00, Bytes{0x11, 0x22});
    bus->plug(kEeprom, eeprom);
    UniqueFd other(::open("/dev/i2c-3", O_RDWR));
    ASSERT_TRUE(other.valid());

    ASSERT_EQ(byValue(fd.get(), I2C_SLAVE, kCamera).result, 0);
    ASSERT_EQ(byValue(other.get(), I2C_SLAVE, kEeprom).result, 0);
    const std::uint8_t setPointer[2] = {0x12, 0x34};
    // This write only moves the camera's register pointer to 0x1234, so the read that follows
    // returns de ad.
    EXPECT_EQ(::write(fd.get(), setPointer, 2), 2);
    std::uint8_t fromCamera[2] = {};
    std::uint8_t fromEeprom[3] = {};
    EXPECT_EQ(::read(fd.get(), fromCamera, 2), 2);
    EXPECT_EQ(::read(other.get(), fromEeprom, 3), 3);

    EXPECT_THAT(fromCamera, ElementsAre(0xde, 0xad));
    EXPECT_THAT(fromEeprom, ElementsAre(0x11, 0x22, 0xff));
    EXPECT_THAT(bus->log().names(), ElementsAre("I2C_SLAVE", "I2C_SLAVE", "write", "read", "read"));
    // Each open of /dev/i2c-3 is a separate client, which is why the two files keep different
    // slave addresses.
    EXPECT_NE(bus->log().requests()[0].client, bus->log().requests()[1].client);
}

TEST_F(I2cBusTest, SlaveAddressChecksLikeTheKernel)
{
    // The true argument marks the address as taken by a driver. I2C_SLAVE then refuses it with
    // EBUSY, while I2C_SLAVE_FORCE still binds it.
    bus->plug(kEeprom, std::make_shared<RegisterChip>(1), true);

    // 0x80 lies above the highest seven-bit address, 0x7f.
    EXPECT_EQ(byValue(fd.get(), I2C_SLAVE, 0x80).error, EINVAL);
    EXPECT_EQ(byValue(fd.get(), I2C_SLAVE, kEeprom).error, EBUSY) << "a driver holds the address";
    EXPECT_EQ(byValue(fd.get(), I2C_SLAVE_FORCE, kEeprom).result, 0);
    std::uint8_t byte = 0;
    EXPECT_EQ(::read(fd.get(), &byte, 1), 1);
    // The forced address is the one the read goes to.
    EXPECT_EQ(bus->messages().back().address, kEeprom);
}

TEST_F(I2cBusTest, ReadWithoutSlaveAddressGoesToAddressZero)
{
    std::uint8_t byte = 0;
    errno = 0;
    // With no I2C_SLAVE call, the file's address is 0. No chip answers there, so the message goes
    // out unacked and read() fails with ENXIO.
    EXPECT_EQ(::read(fd.get(), &byte, 1), -1);
    EXPECT_EQ(errno, ENXIO);
    ASSERT_EQ(bus->messages().size(), 1u);
    EXPECT_EQ(bus->messages()[0].address, 0);
    EXPECT_FALSE(bus->messages()[0].acked);
}

}  // namespace
}  // namespace kvtest
