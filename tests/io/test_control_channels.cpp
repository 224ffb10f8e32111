// The control channels: V4L2 controls and extension-unit queries of UVC cameras on their video
// node, V4L2 controls of MIPI cameras on the sensor sub-device, and the paced, retried I2C
// transfer of MIPI cameras on the board's I2C bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "DescriptorZero.h"
#include "harness/DeviceError.h"
#include "harness/I2cBusModel.h"
#include "harness/LogCapture.h"
#include "harness/RegisterChip.h"
#include "harness/TestbedTest.h"
#include "harness/V4L2NodeModel.h"
#include "foundation/KvSleep.h"
#include "io/MIPICameraControl.h"
#include "io/UVCCameraControlLinux.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using Clock = std::chrono::steady_clock;

// The control ids both node models carry, and the bus number and chip address of the MIPI record.
// Record's default I2C node "/dev/i2c-4" is the node of bus kBus.
constexpr uint32_t kBrightness = V4L2_CID_BRIGHTNESS;
constexpr uint32_t kExposureAuto = V4L2_CID_EXPOSURE_AUTO;
constexpr int kBus = 4;
constexpr uint8_t kChip = 0x48;

// The fields run id, current value, minimum, maximum, step, default, type and name, as the query
// test reads them back. Brightness starts at 0 in -64..64, so 65 and -65 are the first values out
// of range on either side.
kvtest::V4L2NodeModel::Control Brightness()
{
    return {kBrightness, 0, -64, 64, 1, 0, V4L2_CTRL_TYPE_INTEGER, "Brightness"};
}

// A menu control whose current and default value are both 3, so a VIDIOC_G_CTRL that really
// reached the model answers 3 rather than the 0 the caller passed.
kvtest::V4L2NodeModel::Control ExposureAuto()
{
    return {kExposureAuto, 3, 0, 3, 1, 3, V4L2_CTRL_TYPE_MENU, "Auto Exposure"};
}

// The id/value pair of a logged VIDIOC_S_CTRL or VIDIOC_G_CTRL as the caller passed it.
v4l2_control ReceivedControl(const kvtest::LoggedRequest& request)
{
    // A logged entry of another size fails the test, and at most sizeof control bytes are copied,
    // so a short entry is never read past its end.
    v4l2_control control{};
    EXPECT_EQ(request.received().size(), sizeof control);
    std::memcpy(&control, request.received().data(), std::min(sizeof control, request.received().size()));
    return control;
}

// Only error-level records are kept, in the order they were logged, so tests can match them one
// for one with ElementsAre.
std::vector<std::string> ErrorMessages(const kvtest::LogCapture& log)
{
    std::vector<std::string> out;
    for (const auto& record : log.records()) {
        if (record.level == KV_LOG_LEVEL_ERROR) {
            out.push_back(record.message);
        }
    }
    return out;
}

// Descriptors of this process that lead to a device node. The simulated nodes reach the process
// as pseudo-terminals, so these are the descriptors the library holds on them.
size_t NodeDescriptorCount()
{
    // When /proc/self/fd cannot be opened the count is 0, which makes every before/after
    // comparison trivially equal.
    size_t count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return 0;
    }
    // The "." and ".." entries are skipped, and target is zeroed and given one byte less than its
    // size because readlink writes no terminating NUL.
    while (dirent* entry = readdir(dir)) {
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[256] = {};
        if (entry->d_name[0] != '.' && readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::strncmp(target, "/dev/pts/", 9) == 0) {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

// The test bed learns of an open() on its worker thread, a moment after open() returned.
bool OpenedWithin(const kvtest::V4L2NodeModel& node, int opens, std::chrono::milliseconds limit = std::chrono::seconds(2))
{
    // The count is polled every millisecond until it reaches `opens` or the limit passes. The
    // result demands equality, so more opens than expected also fail.
    const auto end = Clock::now() + limit;
    while (node.openCount() < opens && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return node.openCount() == opens;
}

// ---------------------------------------------------------------------------------------------
// UVC cameras

class UvcControlTest : public kvtest::TestbedTest {
protected:
    // A skipped test bed returns before the node is installed, so `node` stays null and no test
    // body runs.
    void SetUp() override
    {
        TestbedTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        node = kvtest::V4L2NodeModel::install(bed, 0, "USB Camera");
        node->addControl(Brightness());
        node->addControl(ExposureAuto());
    }

    // Only the interface and video node are filled in. The constructor already holds a descriptor
    // on the node, as DestructorReleasesTheNode counts one more right after it.
    std::unique_ptr<UVCCameraControlLinux> MakeControl(const std::string& videoNode = "/dev/video0")
    {
        cameraInfo info;
        info.interfaceType = INTERFACE_USB;
        info.videoNode = videoNode;
        return std::make_unique<UVCCameraControlLinux>(info);
    }

    std::shared_ptr<kvtest::V4L2NodeModel> node;
};

TEST_F(UvcControlTest, ControlRequestsReachTheVideoNodeWithTheirValues)
{
    auto control = MakeControl();
    EXPECT_TRUE(OpenedWithin(*node, 1));

    v4l2_control set{kBrightness, -12};
    ASSERT_EQ(control->SetV4L2Control(&set), 0);
    EXPECT_EQ(node->controlValue(kBrightness), -12);

    v4l2_control get{kExposureAuto, 0};
    ASSERT_EQ(control->GetV4L2Control(&get), 0);
    EXPECT_EQ(get.value, 3);

    v4l2_queryctrl query{};
    query.id = kBrightness;
    ASSERT_EQ(control->QueryV4L2Control(&query), 0);
    EXPECT_EQ(query.minimum, -64);
    EXPECT_EQ(query.maximum, 64);
    EXPECT_EQ(query.step, 1);
    EXPECT_EQ(query.default_value, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(query.name), "Brightness");

    // The three requests must appear in the order the calls were made; requests[1] is the
    // VIDIOC_G_CTRL, whose id shows which control was read.
    const auto requests = node->log().requests();
    ASSERT_THAT(node->log().names(), ElementsAre("VIDIOC_S_CTRL", "VIDIOC_G_CTRL", "VIDIOC_QUERYCTRL"));
    EXPECT_EQ(ReceivedControl(requests[0]).id, kBrightness);
    EXPECT_EQ(ReceivedControl(requests[0]).value, -12);
    EXPECT_EQ(ReceivedControl(requests[1]).id, kExposureAuto);
}

TEST_F(UvcControlTest, RefusedControlRequestsReturnTheKernelsFailure)
{
    auto control = MakeControl();
    struct Case {
        const char* what;
        uint32_t id;
        int32_t value;
        int error;
    };
    // The unknown id is one no addControl registered; 65 and -65 lie one step outside Brightness's
    // -64..64.
    const Case cases[] = {
        {"unknown id", 0x00980999, 1, EINVAL},
        {"above the maximum", kBrightness, 65, ERANGE},
        {"below the minimum", kBrightness, -65, ERANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        v4l2_control set{c.id, c.value};
        // errno is cleared first so a value left by an earlier call cannot make the check pass.
        errno = 0;
        EXPECT_EQ(control->SetV4L2Control(&set), -1);
        EXPECT_EQ(errno, c.error);
    }
    // None of the refused sets may have changed the stored value, which is still the initial 0.
    EXPECT_EQ(node->controlValue(kBrightness), 0);

    v4l2_control get{0x00980999, 0};
    EXPECT_EQ(control->GetV4L2Control(&get), -1);
    EXPECT_EQ(errno, EINVAL);
    v4l2_queryctrl query{};
    query.id = 0x00980999;
    EXPECT_EQ(control->QueryV4L2Control(&query), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(UvcControlTest, ExtensionUnitQueriesCarryTheirPayloadBothWays)
{
    std::vector<uvc_xu_control_query> seen;
    std::vector<uint8_t> written;
    // A SET_CUR keeps the bytes the library sent; any other query fills `data`, which must come
    // back in the caller's own buffer.
    node->setExtensionUnitHandler([&](const uvc_xu_control_query& query, std::vector<uint8_t>& data) {
        seen.push_back(query);
        if (query.query == UVC_SET_CUR) {
            written = data;
        } else {
            data = {24, 7, 3, 1};
        }
        return 0;
    });
    auto control = MakeControl();

    uint8_t payload[4] = {0x91, 0x02, 0x31, 0x00};
    // The fields run unit, selector, query code, size and data pointer.
    uvc_xu_control_query set{3, 6, UVC_SET_CUR, sizeof payload, payload};
    ASSERT_EQ(control->SetExtensionUnit(ControlRequest(&set)), 0);
    EXPECT_EQ(written, (std::vector<uint8_t>{0x91, 0x02, 0x31, 0x00}));

    uint8_t version[4] = {};
    uvc_xu_control_query get{3, 1, UVC_GET_CUR, sizeof version, version};
    ASSERT_EQ(control->GetExtensionUnit(ControlRequest(&get)), 0);
    EXPECT_EQ(std::vector<uint8_t>(version, version + 4), (std::vector<uint8_t>{24, 7, 3, 1}));

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].unit, 3);
    EXPECT_EQ(seen[0].selector, 6);
    EXPECT_EQ(seen[1].selector, 1);
    EXPECT_EQ(seen[1].query, UVC_GET_CUR);
    EXPECT_THAT(node->log().names(), ElementsAre("UVCIOC_CTRL_QUERY", "UVCIOC_CTRL_QUERY"));
}

TEST_F(UvcControlTest, ExtensionUnitQueryWithTheWrongCodeMakesNoRequest)
{
    // A handler is installed so that any request that did reach the node would be answered and
    // logged; an empty log then shows none was made.
    node->setExtensionUnitHandler([](const uvc_xu_control_query&, std::vector<uint8_t>&) { return 0; });
    auto control = MakeControl();
    uint8_t data[1] = {1};
    struct Case {
        const char* what;
        bool set;
        uint8_t code;
    };
    const Case cases[] = {
        {"set with GET_CUR", true, UVC_GET_CUR},
        {"set with GET_MIN", true, UVC_GET_MIN},
        {"get with SET_CUR", false, UVC_SET_CUR},
        {"get with GET_DEF", false, UVC_GET_DEF},
        {"get with GET_LEN", false, UVC_GET_LEN},
    };
    // Each case pairs a method with a query code meant for the other direction or for a different
    // query. Each is refused with -1 before any ioctl is made.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uvc_xu_control_query query{3, 2, c.code, sizeof data, data};
        const int result = c.set ? control->SetExtensionUnit(ControlRequest(&query))
                                 : control->GetExtensionUnit(ControlRequest(&query));
        EXPECT_EQ(result, -1);
    }
    EXPECT_EQ(node->log().size(), 0u);
}

TEST_F(UvcControlTest, ExtensionUnitFailureIsReturnedUnchanged)
{
    // The handler's EPIPE must reach the caller as errno, and the 0xAA bytes staying in place show
    // that nothing was copied back on failure.
    node->setExtensionUnitHandler([](const uvc_xu_control_query&, std::vector<uint8_t>&) { return EPIPE; });
    auto control = MakeControl();
    uint8_t data[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    uvc_xu_control_query get{3, 1, UVC_GET_CUR, sizeof data, data};
    errno = 0;
    EXPECT_EQ(control->GetExtensionUnit(ControlRequest(&get)), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(data[0], 0xAA);
}

TEST_F(UvcControlTest, I2CTransfersAreNotOfferedAndTouchNothing)
{
    auto control = MakeControl();
    uint8_t reg[2] = {0x31, 0x00};
    // The fields run address, flags, length and buffer; flags 0 make it a write.
    i2c_msg msg{kChip, 0, sizeof reg, reg};
    i2c_rdwr_ioctl_data transfer{&msg, 1};
    EXPECT_EQ(control->I2CWrite(ControlRequest(&transfer)), -1);
    EXPECT_EQ(control->I2CRead(ControlRequest(&transfer)), -1);
    EXPECT_EQ(node->log().size(), 0u);
}

TEST_F(UvcControlTest, TheOtherRequestAlternativeIsRejected)
{
    auto control = MakeControl();
    i2c_rdwr_ioctl_data transfer{};
    // A ControlRequest holding the I2C alternative makes the extension-unit methods throw
    // std::bad_variant_access, and they do so before any request reaches the node.
    EXPECT_THROW(control->SetExtensionUnit(ControlRequest(&transfer)), std::bad_variant_access);
    EXPECT_THROW(control->GetExtensionUnit(ControlRequest(&transfer)), std::bad_variant_access);
    EXPECT_EQ(node->log().size(), 0u);
}

TEST_F(UvcControlTest, VanishedNodeFailsEveryRequestWithoutCrashing)
{
    // /dev/video9 does not exist, so the open made by the constructor fails and every call below
    // must return -1 without touching the installed node.
    auto control = MakeControl("/dev/video9");
    v4l2_control set{kBrightness, 1};
    EXPECT_EQ(control->SetV4L2Control(&set), -1);
    EXPECT_EQ(control->GetV4L2Control(&set), -1);
    v4l2_queryctrl query{};
    EXPECT_EQ(control->QueryV4L2Control(&query), -1);
    uint8_t data[1] = {1};
    uvc_xu_control_query xu{3, 3, UVC_SET_CUR, 1, data};
    EXPECT_EQ(control->SetExtensionUnit(ControlRequest(&xu)), -1);
    EXPECT_EQ(node->log().size(), 0u);
}

TEST_F(UvcControlTest, DescriptorZeroIsUsedAndClosed)
{
    const dev_t video = iotest::HostDeviceOf(bed, "/dev/video0");
    ASSERT_NE(video, 0u);
    // WorkerServing runs before StdinVacated so that the worker thread's lasting descriptors
    // already exist and cannot take descriptor 0 once it is freed.
    ASSERT_TRUE(iotest::WorkerServing("/dev/video0", *node));
    iotest::StdinVacated vacated;
    std::unique_ptr<UVCCameraControlLinux> control;
    const auto open = [&] {
        control = MakeControl();
        return ::testing::AssertionSuccess();
    };
    // Undoing an attempt means destroying the control, which closes whatever descriptor it got so
    // the next attempt starts clean.
    ASSERT_TRUE(iotest::OpenOnDescriptorZero(video, open, [&] { control.reset(); }))
        << "the video node did not take descriptor 0";
    v4l2_control set{kBrightness, 5};
    EXPECT_EQ(control->SetV4L2Control(&set), 0);
    EXPECT_EQ(node->controlValue(kBrightness), 5);
    // Destroying the control must close descriptor 0 even though 0 is a valid descriptor number.
    control.reset();
    EXPECT_TRUE(iotest::NodeLeftDescriptorZero(video)) << "descriptor 0 was left open";
}

TEST_F(UvcControlTest, DestructorReleasesTheNode)
{
    const size_t before = NodeDescriptorCount();
    {
        auto control = MakeControl();
        // One more pseudo-terminal descriptor while the control lives, and the same count as
        // before once it is gone.
        EXPECT_EQ(NodeDescriptorCount(), before + 1);
    }
    EXPECT_EQ(NodeDescriptorCount(), before);
}

// ---------------------------------------------------------------------------------------------
// MIPI cameras

// A chip that refuses the first `failures` messages and notes when every message arrived.
class FlakyChip : public kvtest::RegisterChip {
public:
    explicit FlakyChip(int failures) : failures_(failures) {}

    // Every message is timed before it can be refused, so refused attempts also appear in
    // arrivals().
    void write(const kvtest::Bytes& data) override
    {
        Arrive();
        kvtest::RegisterChip::write(data);
    }
    kvtest::Bytes read(size_t length) override
    {
        Arrive();
        return kvtest::RegisterChip::read(length);
    }
    std::vector<Clock::time_point> arrivals() const
    {
        // The chip is served on the test bed's worker thread while the test thread reads arrivals,
        // so the copy is taken under the mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }

private:
    void Arrive()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        arrivals_.push_back(Clock::now());
        // The first `failures` messages throw kvtest::DeviceError carrying EREMOTEIO; every later
        // one reaches RegisterChip.
        if (failures_ > 0) {
            --failures_;
            throw kvtest::DeviceError(EREMOTEIO);
        }
    }

    mutable std::mutex mutex_;
    int failures_;
    std::vector<Clock::time_point> arrivals_;
};

class MipiControlTest : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        TestbedTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // Brightness goes on both the video node and the sub-device, so a test can tell from the
        // stored values which node a control went to.
        bus = kvtest::I2cBusModel::install(bed, kBus);
        video = kvtest::V4L2NodeModel::install(bed, 0, "mxc_isi.0.capture");
        video->addControl(Brightness());
        subdev = InstallSubdev();
        subdev->addControl(Brightness());
    }

    // The sub-device is described by hand: sysfs path, subsystem, device node, major 81, minor 128
    // and a name attribute. A V4L2NodeModel is attached to serve its requests.
    std::shared_ptr<kvtest::V4L2NodeModel> InstallSubdev()
    {
        kvtest::DeviceSpec spec;
        spec.sysfsPath = "/sys/devices/platform/soc/30a50000.i2c/i2c-4/4-0048/video4linux/v4l-subdev0";
        spec.subsystem = "video4linux";
        spec.devnode = "/dev/v4l-subdev0";
        spec.major = 81;
        spec.minor = 128;
        spec.attributes = {{"name", "qapu 4-0048\n"}};
        bed.addDevice(spec);
        auto model = std::make_shared<kvtest::V4L2NodeModel>(0);
        bed.attach("/dev/v4l-subdev0", model);
        return model;
    }

    // A MIPI record naming all three nodes. Only i2cNode can be overridden, which
    // MissingBusNodeIsReportedOnEveryTransfer needs.
    static cameraInfo Record(const std::string& i2cNode = "/dev/i2c-4")
    {
        cameraInfo info;
        info.interfaceType = INTERFACE_MIPI_CSI2;
        info.productType = KVCAM_PRODUCT_TYPE_QAPU;
        info.videoNode = "/dev/video0";
        info.i2cBus = kBus;
        info.i2cNode = i2cNode;
        info.i2cAddress = kChip;
        info.subdevNode = "/dev/v4l-subdev0";
        return info;
    }

    std::unique_ptr<MIPICameraControl> MakeControl(const cameraInfo& info = Record())
    {
        return std::make_unique<MIPICameraControl>(info);
    }

    // Each attempt of a transfer is one I2C_RDWR request, so this count is the number of attempts.
    size_t TransferCount() const { return bus->log().count(I2C_RDWR); }

    std::shared_ptr<kvtest::I2cBusModel> bus;
    std::shared_ptr<kvtest::V4L2NodeModel> video;
    std::shared_ptr<kvtest::V4L2NodeModel> subdev;
};

// A register read: the register address written, then `length` bytes read, in one transfer.
struct RegisterRead {
    // The register address is sent high byte first, so 0x3100 becomes {0x31, 0x00}, as the wire
    // check in the transfer test expects.
    RegisterRead(uint16_t reg, uint16_t length)
        : address{static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)}, data(length, 0)
    {
        // msgs and request point into this object's own members, so a copy of a RegisterRead would
        // still point at the original's buffers.
        msgs[0] = {kChip, 0, 2, address};
        msgs[1] = {kChip, I2C_M_RD, length, data.data()};
        request = {msgs, 2};
    }
    uint8_t address[2];
    std::vector<uint8_t> data;
    i2c_msg msgs[2];
    i2c_rdwr_ioctl_data request;
};

TEST_F(MipiControlTest, ControlsGoToTheSensorSubdevice)
{
    auto control = MakeControl();
    EXPECT_TRUE(OpenedWithin(*video, 1)) << "the video node is opened too";

    v4l2_control set{kBrightness, 33};
    ASSERT_EQ(control->SetV4L2Control(&set), 0);
    v4l2_control get{kBrightness, 0};
    ASSERT_EQ(control->GetV4L2Control(&get), 0);
    EXPECT_EQ(get.value, 33);

    // The value lands on the sub-device only; the video node keeps 0 and logs no request at all.
    EXPECT_EQ(subdev->controlValue(kBrightness), 33);
    EXPECT_EQ(video->controlValue(kBrightness), 0);
    EXPECT_EQ(video->log().size(), 0u);
    ASSERT_THAT(subdev->log().names(), ElementsAre("VIDIOC_S_CTRL", "VIDIOC_G_CTRL"));
    EXPECT_EQ(ReceivedControl(subdev->log().requests()[0]).value, 33);

    // 100 is outside the sub-device's -64..64, so the kernel-style ERANGE must come back through
    // the sub-device.
    v4l2_control outside{kBrightness, 100};
    errno = 0;
    EXPECT_EQ(control->SetV4L2Control(&outside), -1);
    EXPECT_EQ(errno, ERANGE);
}

TEST_F(MipiControlTest, OperationsItDoesNotOfferMakeNoRequest)
{
    // Query and extension-unit calls return -1 on a MIPI camera, and none of the three nodes logs
    // anything.
    auto control = MakeControl();
    v4l2_queryctrl query{};
    query.id = kBrightness;
    EXPECT_EQ(control->QueryV4L2Control(&query), -1);
    uint8_t data[1] = {1};
    uvc_xu_control_query set{3, 3, UVC_SET_CUR, 1, data};
    uvc_xu_control_query get{3, 1, UVC_GET_CUR, 1, data};
    EXPECT_EQ(control->SetExtensionUnit(ControlRequest(&set)), -1);
    EXPECT_EQ(control->GetExtensionUnit(ControlRequest(&get)), -1);
    EXPECT_EQ(video->log().size(), 0u);
    EXPECT_EQ(subdev->log().size(), 0u);
    EXPECT_EQ(bus->log().size(), 0u);
}

TEST_F(MipiControlTest, TransferSetsBusParametersBeforeEveryTransfer)
{
    auto chip = std::make_shared<kvtest::RegisterChip>(2);
    chip->set(0x3100, kvtest::Bytes{0x0A, 0x50});
    bus->plug(kChip, chip);
    auto control = MakeControl();
    kvtest::LogCapture log;

    // A two-byte read of register 0x3100 is one I2C_RDWR holding a write of the address and a read
    // of the data.
    RegisterRead read(0x3100, 2);
    ASSERT_EQ(control->I2CRead(ControlRequest(&read.request)), 0);
    EXPECT_EQ(read.data, (std::vector<uint8_t>{0x0A, 0x50}));

    // The first two bytes are the register address 0x313E and the rest its data, which the chip
    // then reports at that register.
    uint8_t write[4] = {0x31, 0x3E, 0x12, 0x34};
    i2c_msg msg{kChip, 0, sizeof write, write};
    i2c_rdwr_ioctl_data transfer{&msg, 1};
    ASSERT_EQ(control->I2CWrite(ControlRequest(&transfer)), 0);
    EXPECT_EQ(chip->get(0x313E, 2), (kvtest::Bytes{0x12, 0x34}));

    // Each of the two transfers is preceded by its own I2C_RETRIES and I2C_TIMEOUT, here with the
    // values 5 and 150.
    EXPECT_THAT(bus->log().names(), ElementsAre("I2C_RETRIES", "I2C_TIMEOUT", "I2C_RDWR", "I2C_RETRIES",
                                                "I2C_TIMEOUT", "I2C_RDWR"));
    EXPECT_THAT(bus->retriesSet(), ElementsAre(5u, 5u));
    EXPECT_THAT(bus->timeoutsSet(), ElementsAre(150u, 150u));

    const auto wire = bus->messages();
    // Three messages in all: the address write and data read of the read, then the single write.
    ASSERT_EQ(wire.size(), 3u);
    EXPECT_EQ(wire[0].bytes, (kvtest::Bytes{0x31, 0x00}));
    EXPECT_EQ(wire[1].flags & I2C_M_RD, I2C_M_RD);
    EXPECT_EQ(wire[2].bytes, (kvtest::Bytes{0x31, 0x3E, 0x12, 0x34}));
    EXPECT_THAT(ErrorMessages(log), IsEmpty());
}

TEST_F(MipiControlTest, FailedAttemptsAreRetriedUpToTenTimes)
{
    struct Case {
        int failures;
        int result;
        size_t transfers;
    };
    // Trace of the cap: nine refusals need ten attempts and succeed, ten refusals use all ten and
    // fail, and fifteen still stop at ten.
    const Case cases[] = {
        {0, 0, 1}, {1, 0, 2}, {9, 0, 10}, {10, -1, 10}, {15, -1, 10},
    };
    const std::string failure = "Failed to write to the i2c bus: " + std::string(std::strerror(EREMOTEIO));
    for (const Case& c : cases) {
        SCOPED_TRACE("failures: " + std::to_string(c.failures));
        auto chip = std::make_shared<kvtest::RegisterChip>(2);
        chip->set(0x4000, kvtest::Bytes{0xC3});
        // Each case gets a fresh chip, a cleared log and faults, and a new control, so counts
        // never carry over from the previous case.
        bus->plug(kChip, chip);
        bus->log().clear();
        bus->clearFaults();
        bus->failNext(c.failures, EREMOTEIO, I2C_RDWR);
        auto control = MakeControl();
        kvtest::LogCapture log;

        RegisterRead read(0x4000, 1);
        EXPECT_EQ(control->I2CRead(ControlRequest(&read.request)), c.result);
        EXPECT_EQ(TransferCount(), c.transfers);
        // Retries and timeout are set once per call, not once per attempt.
        EXPECT_EQ(bus->log().count(I2C_RETRIES), 1u);
        EXPECT_EQ(bus->log().count(I2C_TIMEOUT), 1u);
        if (c.result == 0) {
            EXPECT_EQ(read.data[0], 0xC3);
            EXPECT_THAT(ErrorMessages(log), IsEmpty());
        } else {
            // A failed transfer logs exactly one error: the function tag, a number, then the
            // strerror of the last failure.
            EXPECT_THAT(ErrorMessages(log), ElementsAre(MatchesRegex("\\[ReadWriteI2C\\]\\[[0-9]+\\] " + failure)));
        }
    }
}

TEST_F(MipiControlTest, EveryAttemptIsFollowedByAOneMillisecondPause)
{
    // Nine refusals, so the tenth attempt is the one that succeeds.
    auto chip = std::make_shared<FlakyChip>(9);
    bus->plug(kChip, chip);
    auto control = MakeControl();

    uint8_t write[3] = {0x40, 0x00, 0x01};
    i2c_msg msg{kChip, 0, sizeof write, write};
    i2c_rdwr_ioctl_data transfer{&msg, 1};
    ASSERT_EQ(control->I2CWrite(ControlRequest(&transfer)), 0);
    const auto returned = Clock::now();

    const auto arrivals = chip->arrivals();
    ASSERT_EQ(arrivals.size(), 10u);
    // Every gap between consecutive attempts must be at least one millisecond.
    for (size_t i = 1; i < arrivals.size(); ++i) {
        EXPECT_GE(arrivals[i] - arrivals[i - 1], std::chrono::milliseconds(1)) << "no pause before attempt " << i + 1;
    }
    // The pause also follows the successful attempt, before the call returns.
    EXPECT_GE(returned - arrivals.back(), std::chrono::milliseconds(1)) << "no pause after the successful attempt";
    EXPECT_EQ(TransferCount(), 10u);
}

TEST_F(MipiControlTest, DeviceThatNeverAnswersGivesTenAttemptsThenFailure)
{
    // An empty address answers ENXIO to every attempt, as the expected error message shows.
    auto control = MakeControl();  // nothing at 0x48: every message is NAKed
    kvtest::LogCapture log;
    const auto start = Clock::now();

    RegisterRead read(0x4000, 2);
    EXPECT_EQ(control->I2CRead(ControlRequest(&read.request)), -1);
    const auto elapsed = Clock::now() - start;

    EXPECT_EQ(TransferCount(), 10u);
    // Ten attempts with a pause between each pair give at least 9 ms.
    EXPECT_GE(elapsed, std::chrono::milliseconds(9)) << "nine pauses between ten attempts";
    EXPECT_THAT(ErrorMessages(log), ElementsAre(MatchesRegex("\\[ReadWriteI2C\\]\\[[0-9]+\\] Failed to write to the i2c "
                                                             "bus: " +
                                                             std::string(std::strerror(ENXIO)))));
    // The caller's buffer keeps its zeros when no attempt succeeded.
    EXPECT_EQ(read.data, (std::vector<uint8_t>{0, 0})) << "no data from a failed transfer";
}

TEST_F(MipiControlTest, FailedBusParameterStopsTheTransfer)
{
    struct Case {
        unsigned long request;
        const char* message;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {I2C_RETRIES, "Failed to set retry times: ", {"I2C_RETRIES"}},
        {I2C_TIMEOUT, "Failed to set timeout: ", {"I2C_RETRIES", "I2C_TIMEOUT"}},
    };
    // One chip and one control serve both cases; only the log is cleared and one fault is armed
    // per case.
    bus->plug(kChip, std::make_shared<kvtest::RegisterChip>(2));
    auto control = MakeControl();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        bus->log().clear();
        bus->failNext(1, EINVAL, c.request);
        kvtest::LogCapture log;
        RegisterRead read(0x4000, 1);
        EXPECT_EQ(control->I2CRead(ControlRequest(&read.request)), -1);
        // A failed I2C_RETRIES stops before I2C_TIMEOUT, and a failed I2C_TIMEOUT stops before
        // I2C_RDWR; neither case makes a transfer.
        EXPECT_EQ(bus->log().names(), c.names);
        EXPECT_THAT(ErrorMessages(log), ElementsAre(MatchesRegex("\\[ReadWriteI2C\\]\\[[0-9]+\\] " + std::string(c.message) +
                                                                 std::strerror(EINVAL))));
    }
}

TEST_F(MipiControlTest, MissingBusNodeIsReportedOnEveryTransfer)
{
    // An empty node name and one that no bus provides both fail to open with ENOENT.
    const std::string absent[] = {"", "/dev/i2c-97"};
    for (const std::string& node : absent) {
        SCOPED_TRACE("i2cNode '" + node + "'");
        auto control = MakeControl(Record(node));
        kvtest::LogCapture log;
        RegisterRead read(0x4000, 1);
        EXPECT_EQ(control->I2CRead(ControlRequest(&read.request)), -1);
        // The write reuses the read's request; it too must fail at the open.
        EXPECT_EQ(control->I2CWrite(ControlRequest(&read.request)), -1);
        // The same error comes once per call, so the bus node is opened anew for each transfer
        // rather than once at construction.
        const std::string expected = "\\[ReadWriteI2C\\]\\[[0-9]+\\] Failed to open I2C device '" + node +
                                     "'\\. error: " + std::strerror(ENOENT);
        EXPECT_THAT(ErrorMessages(log), ElementsAre(MatchesRegex(expected), MatchesRegex(expected)));
    }
    EXPECT_EQ(bus->log().size(), 0u);
}

TEST_F(MipiControlTest, TheOtherRequestAlternativeIsRejected)
{
    auto control = MakeControl();
    uvc_xu_control_query query{};
    // The extension-unit alternative makes the I2C methods throw std::bad_variant_access before
    // any bus request.
    EXPECT_THROW(control->I2CWrite(ControlRequest(&query)), std::bad_variant_access);
    EXPECT_THROW(control->I2CRead(ControlRequest(&query)), std::bad_variant_access);
    EXPECT_EQ(bus->log().size(), 0u);
}

TEST_F(MipiControlTest, BusOnDescriptorZeroIsUsedAndClosed)
{
    auto chip = std::make_shared<kvtest::RegisterChip>(2);
    chip->set(0x4000, kvtest::Bytes{0x5A});
    bus->plug(kChip, chip);
    cameraInfo info = Record();
    info.videoNode.clear();  // the bus node is the first one opened
    // The bus node is known by its host device numbers, since the node the library opens is a
    // pseudo-terminal.
    const dev_t busNode = iotest::HostDeviceOf(bed, info.i2cNode);
    ASSERT_NE(busNode, 0u);
    ASSERT_TRUE(iotest::WorkerServing(info.i2cNode, *bus));
    iotest::StdinVacated vacated;
    std::unique_ptr<MIPICameraControl> control;
    const auto open = [&] {
        control = MakeControl(info);
        return ::testing::AssertionSuccess();
    };
    ASSERT_TRUE(iotest::OpenOnDescriptorZero(busNode, open, [&] { control.reset(); }))
        << "the I2C bus did not take descriptor 0";
    RegisterRead read(0x4000, 1);
    // The read travels through descriptor 0 and must bring back the chip's 0x5A.
    EXPECT_EQ(control->I2CRead(ControlRequest(&read.request)), 0);
    EXPECT_EQ(read.data[0], 0x5A);
    control.reset();
    EXPECT_TRUE(iotest::NodeLeftDescriptorZero(busNode)) << "descriptor 0 was left open";
}

TEST_F(MipiControlTest, DestructorReleasesAllThreeNodes)
{
    const size_t before = NodeDescriptorCount();
    {
        auto control = MakeControl();
        // Video node, sub-device and bus node: three descriptors while the control lives.
        EXPECT_EQ(NodeDescriptorCount(), before + 3);
    }
    EXPECT_EQ(NodeDescriptorCount(), before);
}

// ---------------------------------------------------------------------------------------------
// The pause itself

volatile sig_atomic_t gAlarms = 0;

// The handler only increments a volatile sig_atomic_t, which is all a signal handler may touch.
void CountAlarm(int)
{
    gAlarms = gAlarms + 1;
}

// Delivers SIGALRM to this thread every `interval`, without SA_RESTART, so that a sleeping call
// of this thread is interrupted.
class AlarmStorm {
public:
    explicit AlarmStorm(std::chrono::microseconds interval)
    {
        // sa_flags stays 0, so there is no SA_RESTART and a call interrupted by the signal returns
        // early instead of restarting.
        struct sigaction action {};
        action.sa_handler = &CountAlarm;
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, &previous_);
        sigevent event{};
        // SIGEV_THREAD_ID aims the signal at this thread's kernel thread id, so it interrupts the
        // sleeping call rather than some other thread.
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
        event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
        timer_create(CLOCK_MONOTONIC, &event, &timer_);
        itimerspec period{};
        // All of the interval goes into tv_nsec, so it must stay under one second: 2000 µs becomes
        // 2,000,000 ns with tv_sec 0.
        period.it_interval.tv_nsec = static_cast<long>(interval.count()) * 1000L;
        // The first alarm also comes after one interval.
        period.it_value = period.it_interval;
        timer_settime(timer_, 0, &period, nullptr);
    }
    ~AlarmStorm()
    {
        // The timer is deleted before the previous disposition is restored, so no new alarm is
        // raised once that disposition is back.
        timer_delete(timer_);
        sigaction(SIGALRM, &previous_, nullptr);
    }
    AlarmStorm(const AlarmStorm&) = delete;
    AlarmStorm& operator=(const AlarmStorm&) = delete;

private:
    struct sigaction previous_ {};
    timer_t timer_{};
};

TEST(PauseTest, SignalsDoNotCutThePauseShort)
{
    gAlarms = 0;
    const auto start = Clock::now();
    {
        // Alarms every 2 ms across a 30 ms pause interrupt it about fifteen times.
        AlarmStorm storm(std::chrono::microseconds(2000));
        KvPauseMicroseconds(30000);
    }
    const auto elapsed = Clock::now() - start;
    // Without any alarm the case would not show that the pause resumes after an interruption.
    EXPECT_GT(gAlarms, 0) << "no signal arrived during the pause; the case proves nothing";
    // A pause that returned at its first interruption would end after about 2 ms, far below 30.
    EXPECT_GE(elapsed, std::chrono::milliseconds(30));
}

}  // namespace
