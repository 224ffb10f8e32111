// Generic cameras: opening makes the streamer and control channel of the camera's interface, the
// stream operations go to the streamer, and the UVC processing-unit properties become V4L2
// control requests on the video node: a USB camera's straight away, a camera on another interface
// after asking its node for the control. The maker's cameras off USB have none of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KvControlApi.h"
#include "camera/KvGenericCamera.h"
#include "camera/KvKaveloMIPICamera.h"
#include "harness/FakeCommand.h"
#include "harness/LogCapture.h"
#include "harness/TestbedTest.h"
#include "harness/V4L2NodeModel.h"

namespace {
namespace generic_camera_controls {

using Control = kvtest::V4L2NodeModel::Control;

// Builds the record of a generic camera on USB, the kind whose processing-unit controls are sent
// to the video node without a prior query. Callers pass the devnode of the installed node model so
// that opening reaches that model and not the default path.
cameraInfo UsbRecord(const std::string& videoNode = "/dev/video0")
{
    cameraInfo info;
    info.interfaceType = INTERFACE_USB;
    info.productType = KVCAM_PRODUCT_TYPE_GENERIC_CAMERA;
    info.productName = "USB Cam";
    info.videoNode = videoNode;
    info.vendorId = 0x046d;
    info.productId = 0x0825;
    return info;
}

// The last two rows show that UVC_IMAGE_PROP_MAX and -1 are not rejected by the mapping itself.
// They come back with the same id as brightness, so validating the property must happen before
// this call.
TEST(UvcPropertyMap, PropertiesToV4L2Controls)
{
    // Each row pairs a property with the V4L2 control id the mapping must return.
    const std::vector<std::pair<KV_UVC_IMAGE_PROPERTIES, uint32_t>> table = {
        {UVC_IMAGE_BRIGHTNESS, 0x980900}, {UVC_IMAGE_CONTRAST, 0x980901},
        {UVC_IMAGE_HUE, 0x980903},        {UVC_IMAGE_SATURATION, 0x980902},
        {UVC_IMAGE_SHARPNESS, 0x98091B},  {UVC_IMAGE_GAMMA, 0x980910},
        {UVC_IMAGE_COLORENABLE, 0x98092A}, {UVC_IMAGE_WHITEBALANCE, 0x98091A},
        {UVC_IMAGE_BACKLIGHT_COMPENSATION, 0x98091C}, {UVC_IMAGE_GAIN, 0x980913},
        {UVC_IMAGE_PAN, 0x9A0908},        {UVC_IMAGE_TILT, 0x9A0909},
        {UVC_IMAGE_ROLL, 0x980922},       {UVC_IMAGE_ZOOM, 0x9A090D},
        {UVC_IMAGE_EXPOSURE, 0x9A0902},   {UVC_IMAGE_IRIS, 0x9A0911},
        {UVC_IMAGE_FOCUS, 0x9A090A},      {UVC_IMAGE_PROP_MAX, 0x980900},
        {static_cast<KV_UVC_IMAGE_PROPERTIES>(-1), 0x980900},
    };
    for (const auto& [property, id] : table)
        EXPECT_EQ(PropIdToV4L2Control(property), id) << property;
}

// The fixture is a USB generic camera opened on a node model that holds a brightness control, the
// white-balance and exposure pairs (automatic mode plus value) and pan. It has no gain control.
class GenericCamera : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        // When the testbed skips, nothing below is installed and the members stay null.
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        udevadm = std::make_unique<kvtest::FakeCommand>("udevadm", "");
        // The controls below read as {id, current, min, max, step, default, type, name}. For
        // example, pan's {0, -36000, 36000, 3600, 0} comes back from the range query as min
        // -36000, max 36000, step 3600, default 0.
        node = kvtest::V4L2NodeModel::install(bed, 0, "USB Cam");
        node->addControl({V4L2_CID_BRIGHTNESS, 10, -64, 64, 1, 0, V4L2_CTRL_TYPE_INTEGER, "Brightness"});
        node->addControl({V4L2_CID_AUTO_WHITE_BALANCE, 1, 0, 1, 1, 1, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Auto"});
        node->addControl({V4L2_CID_WHITE_BALANCE_TEMPERATURE, 4600, 2800, 6500, 10, 4600, V4L2_CTRL_TYPE_INTEGER,
                          "White Balance Temperature"});
        node->addControl({V4L2_CID_EXPOSURE_AUTO, 3, 0, 3, 1, 3, V4L2_CTRL_TYPE_MENU, "Auto Exposure"});
        node->addControl({V4L2_CID_EXPOSURE_ABSOLUTE, 156, 3, 2047, 1, 156, V4L2_CTRL_TYPE_INTEGER, "Exposure"});
        node->addControl({V4L2_CID_PAN_ABSOLUTE, 0, -36000, 36000, 3600, 0, V4L2_CTRL_TYPE_INTEGER, "Pan"});
        // The controls exist before Open, so the camera sees them from its first request.
        camera = std::make_unique<KvGenericCamera>(UsbRecord(node->devnode()));
        ASSERT_EQ(camera->Open(), 0);
        // Open's own requests are dropped from the log, so each test counts only what it causes.
        node->log().clear();
    }

    // "S 980900=5": the control requests the node received, in order.
    std::vector<std::string> ControlRequests() const
    {
        // Only S_CTRL and G_CTRL are kept; queries and other ioctls are skipped. This lets the USB
        // tests state that a set goes straight to the node.
        std::vector<std::string> out;
        for (const auto& r : node->log().requests()) {
            if (r.code != VIDIOC_S_CTRL && r.code != VIDIOC_G_CTRL)
                continue;
            v4l2_control control{};
            // The argument is copied from the bytes the node received, not from the caller's
            // struct, so the text shows what actually arrived.
            std::memcpy(&control, r.received().data(), sizeof(control));
            // 48 bytes are enough for "S ", an id of up to 8 hex digits, "=" and a signed 32-bit
            // value.
            char text[48];
            if (r.code == VIDIOC_S_CTRL)
                std::snprintf(text, sizeof(text), "S %x=%d", control.id, control.value);
            else
                std::snprintf(text, sizeof(text), "G %x", control.id);
            out.push_back(text);
        }
        return out;
    }

    // The member keeps the udevadm command, with empty output, in place for the fixture's
    // lifetime.
    std::unique_ptr<kvtest::FakeCommand> udevadm;
    std::shared_ptr<kvtest::V4L2NodeModel> node;
    std::unique_ptr<KvGenericCamera> camera;
};

TEST_F(GenericCamera, SetterWritesAutomaticModesFirst)
{
    struct Case {
        KV_UVC_IMAGE_PROPERTIES property;
        int64_t value;
        int flag;
        std::vector<std::string> requests;
    };
    // A flag of 1 asks for the automatic mode and writes only the automatic control. A flag of 0
    // first writes the automatic control to manual and then the value, in that order. For exposure
    // the written numbers are inverted: flag 1 writes 0 and flag 0 writes 1. Plain properties
    // ignore the flag and write the value directly.
    const Case cases[] = {
        {UVC_IMAGE_WHITEBALANCE, 5000, 1, {"S 98090c=1"}},
        {UVC_IMAGE_WHITEBALANCE, 5000, 0, {"S 98090c=0", "S 98091a=5000"}},
        {UVC_IMAGE_EXPOSURE, 300, 1, {"S 9a0901=0"}},
        {UVC_IMAGE_EXPOSURE, 300, 0, {"S 9a0901=1", "S 9a0902=300"}},
        {UVC_IMAGE_BRIGHTNESS, -5, 1, {"S 980900=-5"}},
        {UVC_IMAGE_PAN, -3600, 0, {"S 9a0908=-3600"}},
    };
    for (const Case& c : cases) {
        // The log is cleared for each case so that the expected list holds that case's requests
        // alone.
        node->log().clear();
        EXPECT_EQ(camera->SetUVCImageProcessing(c.property, c.value, c.flag), 0);
        EXPECT_EQ(ControlRequests(), c.requests) << c.property << " flag " << c.flag;
    }
    // Brightness keeps the last value written. Exposure holds 300 from the flag-0 case, because
    // the flag-1 case wrote only the automatic control.
    EXPECT_EQ(node->controlValue(V4L2_CID_BRIGHTNESS), -5);
    EXPECT_EQ(node->controlValue(V4L2_CID_EXPOSURE_ABSOLUTE), 300);
}

TEST_F(GenericCamera, GetterReadsTheAutomaticModeIntoTheFlag)
{
    struct Case {
        KV_UVC_IMAGE_PROPERTIES property;
        int32_t automatic;  // value of the automatic control in the node
        int64_t value;
        int flag;
        std::vector<std::string> requests;
    };
    // The flag is derived from the automatic control. White balance passes it through (1 gives 1,
    // 0 gives 0). For exposure a menu value of 0 gives flag 1 and 3 gives 0. Plain brightness
    // reads one control, and its flag becomes 0.
    const Case cases[] = {
        {UVC_IMAGE_WHITEBALANCE, 1, 4600, 1, {"G 98090c", "G 98091a"}},
        {UVC_IMAGE_WHITEBALANCE, 0, 4600, 0, {"G 98090c", "G 98091a"}},
        {UVC_IMAGE_EXPOSURE, 0, 156, 1, {"G 9a0901", "G 9a0902"}},
        {UVC_IMAGE_EXPOSURE, 3, 156, 0, {"G 9a0901", "G 9a0902"}},
        {UVC_IMAGE_BRIGHTNESS, 0, 10, 0, {"G 980900"}},
    };
    for (const Case& c : cases) {
        // Both automatic controls are reset on every pass, so a value set for one case cannot leak
        // into the next. The control that is not under test goes back to its setup value.
        node->setControlValue(V4L2_CID_AUTO_WHITE_BALANCE, c.property == UVC_IMAGE_WHITEBALANCE ? c.automatic : 1);
        node->setControlValue(V4L2_CID_EXPOSURE_AUTO, c.property == UVC_IMAGE_EXPOSURE ? c.automatic : 3);
        node->log().clear();
        // The -1 and 9 are sentinels that prove the getter wrote both outputs.
        int64_t value = -1;
        int flag = 9;
        EXPECT_EQ(camera->GetUVCImageProcessing(c.property, value, flag), 0);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(flag, c.flag);
        EXPECT_EQ(ControlRequests(), c.requests);
    }
}

TEST_F(GenericCamera, RangeComesFromTheControlQuery)
{
    int64_t min = 0, max = 0, step = 0, def = 0;
    // Min, max, step and default come straight from the pan control added in SetUp.
    EXPECT_EQ(camera->GetUVCImageProcessingRange(UVC_IMAGE_PAN, min, max, step, def), 0);
    EXPECT_EQ(std::vector<int64_t>({min, max, step, def}), std::vector<int64_t>({-36000, 36000, 3600, 0}));
    // Exactly one query is made, with no get or set.
    EXPECT_EQ(node->log().count(VIDIOC_QUERYCTRL), 1u);
}

TEST_F(GenericCamera, DeviceRefusalsAreLoggedWithTheStageThatFailed)
{
    kvtest::LogCapture log(KV_LOG_LEVEL_DEBUG);
    int64_t value = 7;
    int flag = 0;
    // The node has no gain control.
    EXPECT_EQ(camera->SetUVCImageProcessing(UVC_IMAGE_GAIN, 3, 0), -1);
    EXPECT_EQ(camera->GetUVCImageProcessing(UVC_IMAGE_GAIN, value, flag), -1);
    EXPECT_EQ(value, 7);
    int64_t min = 1, max = 2, step = 3, def = 4;
    EXPECT_EQ(camera->GetUVCImageProcessingRange(UVC_IMAGE_GAIN, min, max, step, def), -1);
    EXPECT_EQ(std::vector<int64_t>({min, max, step, def}), std::vector<int64_t>({1, 2, 3, 4}));
    // Out of the control's range: the driver refuses the value.
    EXPECT_EQ(camera->SetUVCImageProcessing(UVC_IMAGE_BRIGHTNESS, 1000, 0), -1);
    // The first S_CTRL of a white-balance set with flag 0 writes the automatic mode, so the
    // failure is logged as that stage and the value is never written.
    node->failNext(1, EIO, VIDIOC_S_CTRL);
    EXPECT_EQ(camera->SetUVCImageProcessing(UVC_IMAGE_WHITEBALANCE, 5000, 0), -1);
    // Likewise, the first G_CTRL of an exposure read is the automatic mode, and that stage is the
    // one named in the log.
    node->failNext(1, EIO, VIDIOC_G_CTRL);
    EXPECT_EQ(camera->GetUVCImageProcessing(UVC_IMAGE_EXPOSURE, value, flag), -1);

    std::vector<std::string> tails;
    for (const std::string& m : log.messages())
        tails.push_back(m.substr(m.find("] ") + 2));
    EXPECT_EQ(tails, (std::vector<std::string>{
                         "SetUVCImageProcessing failed: PropID: 9, Value: 3, Flag: 0",
                         "GetUVCImageProcessing failed: PropID: 9, Value: 7, Flag: 0",
                         "GetUVCImageProcessingRange failed: PropID: 9, Min: 1, Max: 2, Step: 3, Def: 4",
                         "SetUVCImageProcessing failed: PropID: 0, Value: 1000, Flag: 0",
                         "SetUVCImageProcessing failed: Auto White Balance: 0",
                         "GetUVCImageProcessing failed: Auto Exposure: 0",
                     }));
    // All six refusals are expected at debug level, not above it.
    for (const auto& r : log.records())
        EXPECT_EQ(r.level, KV_LOG_LEVEL_DEBUG);
}

TEST_F(GenericCamera, InvalidPropertyIsRejectedBeforeTheInterfaceTest)
{
    // One of the maker's MIPI cameras: the UVC properties do not reach it.
    KvKaveloMIPICamera maker(
        [] {
            cameraInfo info;
            info.interfaceType = INTERFACE_MIPI_CSI2;
            info.productType = KVCAM_PRODUCT_TYPE_QAPU;
            return info;
        }(),
        0x48, 0x48);
    EXPECT_FALSE(maker.ServesUVCProperties());
    kvtest::LogCapture log;
    int64_t value = 0;
    int flag = 0;
    int64_t a = 0;
    // Both out-of-range properties are refused with their PropID before the interface is examined.
    // That matches the mapping test, which shows the map itself would accept them.
    for (auto property : {UVC_IMAGE_PROP_MAX, static_cast<KV_UVC_IMAGE_PROPERTIES>(-1)}) {
        EXPECT_EQ(maker.SetUVCImageProcessing(property, 1, 0), -1);
        EXPECT_EQ(maker.GetUVCImageProcessing(property, value, flag), -1);
        EXPECT_EQ(maker.GetUVCImageProcessingRange(property, a, a, a, a), -1);
    }
    // A valid property gets past the property check and is refused on the interface type instead,
    // so each of the three calls logs that stage.
    EXPECT_EQ(maker.SetUVCImageProcessing(UVC_IMAGE_GAIN, 1, 0), -1);
    EXPECT_EQ(maker.GetUVCImageProcessing(UVC_IMAGE_GAIN, value, flag), -1);
    EXPECT_EQ(maker.GetUVCImageProcessingRange(UVC_IMAGE_GAIN, a, a, a, a), -1);
    std::vector<std::string> tails;
    for (const std::string& m : log.messages())
        tails.push_back(m.substr(m.find("] ") + 2));
    EXPECT_EQ(tails, (std::vector<std::string>{
                         "SetUVCImageProcessing failed: PropID: 17", "GetUVCImageProcessing failed: PropID: 17",
                         "GetUVCImageProcessingRange failed: PropID: 17", "SetUVCImageProcessing failed: PropID: -1",
                         "GetUVCImageProcessing failed: PropID: -1", "GetUVCImageProcessingRange failed: PropID: -1",
                         "SetUVCImageProcessing failed: Interface Type: 1",
                         "GetUVCImageProcessing failed: Interface Type: 1",
                         "GetUVCImageProcessingRange failed: Interface Type: 1"}));
}

TEST_F(GenericCamera, ClosedCameraUsesNoMissingObject)
{
    // Closing a closed camera also returns 0.
    EXPECT_EQ(camera->Close(), 0);
    EXPECT_EQ(camera->Close(), 0);
    int64_t value = 0;
    int flag = 0;
    std::vector<KvFormat> formats;
    uint8_t frame[16];
    int32_t size = 0;
    // After Close, every stream and control call fails instead of reaching a released streamer or
    // channel.
    EXPECT_EQ(camera->SetUVCImageProcessing(UVC_IMAGE_BRIGHTNESS, 1, 0), -1);
    EXPECT_EQ(camera->GetUVCImageProcessing(UVC_IMAGE_BRIGHTNESS, value, flag), -1);
    EXPECT_EQ(camera->GetFormatList(formats), -1);
    // GetImage reports the closed camera through KV_OTHER_ERROR, not -1.
    EXPECT_EQ(camera->GetImage(frame, &size, 10), KV_OTHER_ERROR);
    EXPECT_EQ(camera->SetFormat(KvFormat{}), -1);
    EXPECT_EQ(camera->StartStreaming(), -1);
    EXPECT_EQ(camera->StopStreaming(), -1);
    // The log was cleared after Open, so a size of 0 also shows that neither Close sent a request.
    EXPECT_EQ(node->log().size(), 0u);
}

TEST_F(GenericCamera, OpenMakesAUvcStreamerOnTheVideoNode)
{
    // The format is added after Open, so GetFormatList must enumerate the node at call time for it
    // to appear.
    node->addFormat({V4L2_PIX_FMT_YUYV, "YUYV", {{640, 480, {{1, 30}}}}});
    std::vector<KvFormat> formats;
    EXPECT_EQ(camera->GetFormatList(formats), 0);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].width, 640);
    EXPECT_EQ(formats[0].height, 480);
    // The framerate of 30 comes from the single {1, 30} frame interval.
    EXPECT_EQ(formats[0].framerate, 30);
    // YUYV on the node is reported as KV_IMAGE_FORMAT_YUY2.
    EXPECT_EQ(formats[0].format, KV_IMAGE_FORMAT_YUY2);
    // The frame-descriptor operations stay those of the root.
    int fd = -7;
    // A generic camera does not serve frame descriptors: the call fails and fd keeps its sentinel
    // of -7.
    EXPECT_EQ(camera->GetImageFd(&fd, 10), KV_OTHER_ERROR);
    EXPECT_EQ(camera->ReleaseImageFd(3), -1);
    EXPECT_EQ(fd, -7);
}

TEST_F(GenericCamera, OpeningAgainReplacesStreamerAndControl)
{
    const std::shared_ptr<CameraControl> before = camera->GetControl();
    ASSERT_NE(before, nullptr);
    // A second Open is allowed on an open camera and builds new objects.
    ASSERT_EQ(camera->Open(), 0);
    EXPECT_NE(camera->GetControl(), before);
    // After the replacement only this local copy holds the old channel.
    EXPECT_EQ(before.use_count(), 1);  // the camera let go of its share of the old channel
    // The new channel reaches the same node, so control writes still land.
    EXPECT_EQ(camera->SetUVCImageProcessing(UVC_IMAGE_BRIGHTNESS, 4, 0), 0);
    EXPECT_EQ(node->controlValue(V4L2_CID_BRIGHTNESS), 4);
}

TEST_F(GenericCamera, DeletingAnOpenCameraThroughTheRootIsSafe)
{
    // The camera is held through its KvCamera base, so the reset runs the destructor through the
    // base pointer while the camera is open.
    std::unique_ptr<KvCamera> root = std::make_unique<KvGenericCamera>(UsbRecord(node->devnode()));
    ASSERT_EQ(root->Open(), 0);
    root.reset();
    // The fixture's own camera on the same node keeps working after the other one is deleted.
    EXPECT_EQ(camera->SetUVCImageProcessing(UVC_IMAGE_BRIGHTNESS, 2, 0), 0);
}

// A generic camera on another interface (a platform capture driver classed as MIPI, a network
// camera): the UVC properties are the standard user controls of its own video node, never of a
// sensor sub-device beside it, which holds a brightness of its own here.
class GenericCameraOffUsb : public kvtest::TestbedTest,
                            public ::testing::WithParamInterface<KV_CAMERA_INTERFACE_TYPE> {
protected:
    void SetUp() override
    {
        // When the testbed skips, subdev stays null, and TearDown uses that to skip its check.
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        node = kvtest::V4L2NodeModel::install(bed, 0, "Platform Cam");
        node->addControl({V4L2_CID_BRIGHTNESS, 128, 0, 255, 1, 128, V4L2_CTRL_TYPE_INTEGER, "Brightness"});
        node->addControl({V4L2_CID_CONTRAST, 32, 0, 64, 4, 32, V4L2_CTRL_TYPE_INTEGER, "Contrast"});
        node->addControl({V4L2_CID_HUE, 0, -128, 128, 1, 0, V4L2_CTRL_TYPE_INTEGER, "Hue"});
        // Sharpness carries V4L2_CTRL_FLAG_DISABLED, so the camera must treat it as absent.
        node->addControl({V4L2_CID_SHARPNESS, 3, 0, 7, 1, 3, V4L2_CTRL_TYPE_INTEGER, "Sharpness",
                          V4L2_CTRL_FLAG_DISABLED});
        node->addControl({V4L2_CID_AUTO_WHITE_BALANCE, 1, 0, 1, 1, 1, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Auto"});
        node->addControl({V4L2_CID_WHITE_BALANCE_TEMPERATURE, 4600, 2800, 6500, 10, 4600, V4L2_CTRL_TYPE_INTEGER,
                          "White Balance Temperature"});
        // Auto exposure starts at 0 here, which the getter reports as flag 1.
        node->addControl({V4L2_CID_EXPOSURE_AUTO, 0, 0, 3, 1, 0, V4L2_CTRL_TYPE_MENU, "Auto Exposure"});
        node->addControl({V4L2_CID_EXPOSURE_ABSOLUTE, 156, 3, 2047, 1, 156, V4L2_CTRL_TYPE_INTEGER, "Exposure"});
        // A sensor sub-device holds a brightness of 7 and the only gain. Every test checks that
        // neither is touched.
        subdev = kvtest::V4L2NodeModel::install(bed, 1, "sensor");
        subdev->addControl({V4L2_CID_BRIGHTNESS, 7, 0, 15, 1, 7, V4L2_CTRL_TYPE_INTEGER, "Brightness"});
        subdev->addControl({V4L2_CID_GAIN, 2, 0, 15, 1, 2, V4L2_CTRL_TYPE_INTEGER, "Gain"});
        // The camera is held by shared_ptr so the public functions can receive it as a shared
        // KvCamera.
        camera = std::make_shared<KvGenericCamera>(Record());
        ASSERT_EQ(camera->Open(), 0);
        // Both logs are cleared, so TearDown's empty-log check covers the test body alone.
        node->log().clear();
        subdev->log().clear();
    }

    // The record names the sub-device too, so the camera knows of it. The tests then check that it
    // is never used.
    cameraInfo Record() const
    {
        cameraInfo info;
        // The interface comes from the test parameter: MIPI CSI-2 or Ethernet.
        info.interfaceType = GetParam();
        info.productType = KVCAM_PRODUCT_TYPE_GENERIC_CAMERA;
        info.productName = "Platform Cam";
        info.videoNode = node->devnode();
        info.subdevNode = subdev->devnode();
        return info;
    }

    // "Q 980900", "S 980900=5", "G 980900": the control requests the video node received, in order.
    std::vector<std::string> ControlRequests() const
    {
        std::vector<std::string> out;
        for (const auto& r : node->log().requests()) {
            char text[48];
            // Unlike the USB helper, queries are kept as well, because off USB each call begins
            // with one.
            if (r.code == VIDIOC_QUERYCTRL) {
                v4l2_queryctrl query{};
                std::memcpy(&query, r.received().data(), sizeof(query));
                std::snprintf(text, sizeof(text), "Q %x", query.id);
            } else if (r.code == VIDIOC_S_CTRL || r.code == VIDIOC_G_CTRL) {
                v4l2_control control{};
                std::memcpy(&control, r.received().data(), sizeof(control));
                if (r.code == VIDIOC_S_CTRL)
                    std::snprintf(text, sizeof(text), "S %x=%d", control.id, control.value);
                else
                    std::snprintf(text, sizeof(text), "G %x", control.id);
            } else {
                // Other ioctls (format and stream requests) are skipped.
                continue;
            }
            out.push_back(text);
        }
        return out;
    }

    void TearDown() override
    {
        // After every test of this suite, the sub-device must have received no request at all.
        if (subdev) {
            EXPECT_EQ(subdev->log().size(), 0u) << "the sensor sub-device was asked";
        }
        kvtest::TestbedTest::TearDown();
    }

    std::shared_ptr<kvtest::V4L2NodeModel> node;
    std::shared_ptr<kvtest::V4L2NodeModel> subdev;
    std::shared_ptr<KvGenericCamera> camera;
};

TEST_P(GenericCameraOffUsb, TheVideoNodeTakesTheValuesAndTheAutomaticModesFirst)
{
    EXPECT_TRUE(camera->ServesUVCProperties());
    struct Case {
        KV_UVC_IMAGE_PROPERTIES property;
        int64_t value;
        int flag;
        std::vector<std::string> requests;
    };
    // Each set queries the control first and then writes. For white balance and exposure the query
    // is of the value control even when flag 1 writes only the automatic one. The automatic-first
    // order and the flag mapping are the same as on USB.
    const Case cases[] = {
        {UVC_IMAGE_BRIGHTNESS, 200, 1, {"Q 980900", "S 980900=200"}},
        {UVC_IMAGE_HUE, -20, 0, {"Q 980903", "S 980903=-20"}},
        {UVC_IMAGE_CONTRAST, 8, 0, {"Q 980901", "S 980901=8"}},
        {UVC_IMAGE_WHITEBALANCE, 5000, 1, {"Q 98091a", "S 98090c=1"}},
        {UVC_IMAGE_WHITEBALANCE, 5000, 0, {"Q 98091a", "S 98090c=0", "S 98091a=5000"}},
        {UVC_IMAGE_EXPOSURE, 300, 1, {"Q 9a0902", "S 9a0901=0"}},
        {UVC_IMAGE_EXPOSURE, 300, 0, {"Q 9a0902", "S 9a0901=1", "S 9a0902=300"}},
    };
    for (const Case& c : cases) {
        node->log().clear();
        EXPECT_EQ(camera->SetUVCImageProcessing(c.property, c.value, c.flag), 0);
        EXPECT_EQ(ControlRequests(), c.requests) << c.property << " flag " << c.flag;
    }
    // The final values confirm the writes reached the video node.
    const std::vector<std::pair<uint32_t, int32_t>> held = {
        {V4L2_CID_BRIGHTNESS, 200}, {V4L2_CID_HUE, -20}, {V4L2_CID_CONTRAST, 8},
        {V4L2_CID_AUTO_WHITE_BALANCE, 0}, {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 5000},
        {V4L2_CID_EXPOSURE_AUTO, 1}, {V4L2_CID_EXPOSURE_ABSOLUTE, 300}};
    for (const auto& [id, value] : held)
        EXPECT_EQ(node->controlValue(id), value) << std::hex << id;
    // The sub-device's brightness keeps 7, while the video node took 200.
    EXPECT_EQ(subdev->controlValue(V4L2_CID_BRIGHTNESS), 7);
}

TEST_P(GenericCameraOffUsb, ReadsTheVideoNodeWithTheAutomaticModeInTheFlag)
{
    struct Case {
        KV_UVC_IMAGE_PROPERTIES property;
        int32_t automatic;  // value of the automatic control in the node
        int64_t value;
        int flag;
        std::vector<std::string> requests;
    };
    // A read is a query followed by gets, with the automatic control read before the value. For
    // exposure, 0 gives flag 1 and 1 gives flag 0.
    const Case cases[] = {
        {UVC_IMAGE_BRIGHTNESS, 0, 128, 0, {"Q 980900", "G 980900"}},
        {UVC_IMAGE_HUE, 0, 0, 0, {"Q 980903", "G 980903"}},
        {UVC_IMAGE_WHITEBALANCE, 1, 4600, 1, {"Q 98091a", "G 98090c", "G 98091a"}},
        {UVC_IMAGE_WHITEBALANCE, 0, 4600, 0, {"Q 98091a", "G 98090c", "G 98091a"}},
        {UVC_IMAGE_EXPOSURE, 0, 156, 1, {"Q 9a0902", "G 9a0901", "G 9a0902"}},
        {UVC_IMAGE_EXPOSURE, 1, 156, 0, {"Q 9a0902", "G 9a0901", "G 9a0902"}},
    };
    for (const Case& c : cases) {
        node->setControlValue(V4L2_CID_AUTO_WHITE_BALANCE, c.property == UVC_IMAGE_WHITEBALANCE ? c.automatic : 1);
        // The exposure control not under test is reset to 0, its setup value.
        node->setControlValue(V4L2_CID_EXPOSURE_AUTO, c.property == UVC_IMAGE_EXPOSURE ? c.automatic : 0);
        node->log().clear();
        int64_t value = -1;
        int flag = 9;
        EXPECT_EQ(camera->GetUVCImageProcessing(c.property, value, flag), 0) << c.property;
        EXPECT_EQ(value, c.value) << c.property;
        EXPECT_EQ(flag, c.flag) << c.property;
        EXPECT_EQ(ControlRequests(), c.requests) << c.property;
    }
}

// A driver marks a control inactive while the camera sets it itself (gain under automatic gain):
// the getter's flag says so, as it does for an automatic white balance; an active one reads 0.
TEST_P(GenericCameraOffUsb, AControlTheDriverMarksInactiveReadsAsSetByTheCamera)
{
    // Saturation is added after Open with V4L2_CTRL_FLAG_INACTIVE, so the flag must come from the
    // query made at read time.
    node->addControl({V4L2_CID_SATURATION, 70, 0, 100, 1, 64, V4L2_CTRL_TYPE_INTEGER, "Saturation",
                      V4L2_CTRL_FLAG_INACTIVE});
    const struct {
        KV_UVC_IMAGE_PROPERTIES property;
        int64_t value;
        int flag;
    } cases[] = {{UVC_IMAGE_SATURATION, 70, 1}, {UVC_IMAGE_CONTRAST, 32, 0}};
    for (const auto& c : cases) {
        int64_t value = -1;
        int flag = 9;
        EXPECT_EQ(camera->GetUVCImageProcessing(c.property, value, flag), 0) << c.property;
        EXPECT_EQ(value, c.value) << c.property;
        EXPECT_EQ(flag, c.flag) << c.property;
    }
}

TEST_P(GenericCameraOffUsb, RangesAndDefaultsAreTheVideoNodes)
{
    // Each row is {min, max, step, default} as set on the video node in SetUp.
    const std::vector<std::pair<KV_UVC_IMAGE_PROPERTIES, std::vector<int64_t>>> table = {
        {UVC_IMAGE_BRIGHTNESS, {0, 255, 1, 128}}, {UVC_IMAGE_CONTRAST, {0, 64, 4, 32}},
        {UVC_IMAGE_HUE, {-128, 128, 1, 0}},       {UVC_IMAGE_WHITEBALANCE, {2800, 6500, 10, 4600}},
        {UVC_IMAGE_EXPOSURE, {3, 2047, 1, 156}},
    };
    for (const auto& [property, range] : table) {
        int64_t min = 0, max = 0, step = 0, def = 0;
        EXPECT_EQ(camera->GetUVCImageProcessingRange(property, min, max, step, def), 0) << property;
        EXPECT_EQ(std::vector<int64_t>({min, max, step, def}), range) << property;
    }
    // One query is made per property and nothing more.
    EXPECT_EQ(node->log().count(VIDIOC_QUERYCTRL), table.size());
}

// Gain is the sub-device's only; the node has sharpness, disabled: both are refused as a USB camera
// refuses a control its device lacks, at debug level, outputs untouched, without a request beyond the
// node's answer to the query.
TEST_P(GenericCameraOffUsb, ControlsTheNodeLacksOrHasDisabledAreRefusedAsOnUsb)
{
    kvtest::LogCapture log(KV_LOG_LEVEL_DEBUG);
    // Gain exists only on the sub-device, and sharpness is disabled on the node. Both fail after
    // one query.
    for (auto property : {UVC_IMAGE_GAIN, UVC_IMAGE_SHARPNESS}) {
        int64_t value = 7;
        int flag = 5;
        EXPECT_EQ(camera->SetUVCImageProcessing(property, 3, 0), -1);
        EXPECT_EQ(camera->GetUVCImageProcessing(property, value, flag), -1);
        EXPECT_EQ(value, 7);
        // A failed get still writes 0 to the flag (5 becomes 0) but leaves the value alone.
        EXPECT_EQ(flag, 0);
        int64_t min = 1, max = 2, step = 3, def = 4;
        EXPECT_EQ(camera->GetUVCImageProcessingRange(property, min, max, step, def), -1);
        EXPECT_EQ(std::vector<int64_t>({min, max, step, def}), std::vector<int64_t>({1, 2, 3, 4}));
    }
    // Three calls for each of the two properties give three queries each and no get or set.
    EXPECT_EQ(ControlRequests(), (std::vector<std::string>{"Q 980913", "Q 980913", "Q 980913", "Q 98091b", "Q 98091b",
                                                          "Q 98091b"}));
    // The disabled sharpness keeps its value of 3.
    EXPECT_EQ(node->controlValue(V4L2_CID_SHARPNESS), 3);
    // A value the driver refuses, and automatic modes it refuses, as on USB.
    node->failNext(1, EIO, VIDIOC_S_CTRL);
    EXPECT_EQ(camera->SetUVCImageProcessing(UVC_IMAGE_BRIGHTNESS, 5, 0), -1);
    // Here the first S_CTRL is the automatic-mode write, which the log names.
    node->failNext(1, EIO, VIDIOC_S_CTRL);
    EXPECT_EQ(camera->SetUVCImageProcessing(UVC_IMAGE_WHITEBALANCE, 5000, 0), -1);
    // The first G_CTRL of an exposure read is the automatic mode.
    node->failNext(1, EIO, VIDIOC_G_CTRL);
    int64_t value = 0;
    int flag = 0;
    EXPECT_EQ(camera->GetUVCImageProcessing(UVC_IMAGE_EXPOSURE, value, flag), -1);

    std::vector<std::string> tails;
    for (const std::string& m : log.messages())
        tails.push_back(m.substr(m.find("] ") + 2));
    EXPECT_EQ(tails, (std::vector<std::string>{
                         "SetUVCImageProcessing failed: PropID: 9, Value: 3, Flag: 0",
                         "GetUVCImageProcessing failed: PropID: 9, Value: 7, Flag: 0",
                         "GetUVCImageProcessingRange failed: PropID: 9, Min: 1, Max: 2, Step: 3, Def: 4",
                         "SetUVCImageProcessing failed: PropID: 4, Value: 3, Flag: 0",
                         "GetUVCImageProcessing failed: PropID: 4, Value: 7, Flag: 0",
                         "GetUVCImageProcessingRange failed: PropID: 4, Min: 1, Max: 2, Step: 3, Def: 4",
                         "SetUVCImageProcessing failed: PropID: 0, Value: 5, Flag: 0",
                         "SetUVCImageProcessing failed: Auto White Balance: 0",
                         "GetUVCImageProcessing failed: Auto Exposure: 0",
                     }));
    // The refusals here log at debug level, just as they do on USB.
    for (const auto& r : log.records())
        EXPECT_EQ(r.level, KV_LOG_LEVEL_DEBUG);
}

TEST_P(GenericCameraOffUsb, ThePublicFunctionsServeIt)
{
    // The public functions take a shared KvCamera, so they must reach the generic camera's
    // overrides.
    const std::shared_ptr<KvCamera> root = camera;
    // Capturing only at error level shows that nothing at or above error is logged, including the
    // gain refusal below.
    kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
    EXPECT_EQ(KvSetUVCImageProcessing(root, UVC_IMAGE_BRIGHTNESS, 77, 0), 0);
    EXPECT_EQ(node->controlValue(V4L2_CID_BRIGHTNESS), 77);
    node->setControlValue(V4L2_CID_HUE, -3);
    int64_t value = 0;
    int flag = 9;
    EXPECT_EQ(KvGetUVCImageProcessing(root, UVC_IMAGE_HUE, value, flag), 0);
    // Hue is active, so the flag reads 0 and the value set directly on the node comes back.
    EXPECT_EQ(std::make_pair(value, flag), std::make_pair(int64_t{-3}, 0));
    int64_t min = 0, max = 0, step = 0, def = 0;
    EXPECT_EQ(KvGetUVCImageProcessingRange(root, UVC_IMAGE_CONTRAST, min, max, step, def), 0);
    EXPECT_EQ(std::vector<int64_t>({min, max, step, def}), std::vector<int64_t>({0, 64, 4, 32}));
    EXPECT_EQ(KvGetUVCImageProcessing(root, UVC_IMAGE_GAIN, value, flag), -1);
    EXPECT_THAT(log.messages(), ::testing::IsEmpty());
}

TEST_P(GenericCameraOffUsb, AClosedCameraAsksNothing)
{
    // After Close the control channel is gone, so nothing must reach the node.
    ASSERT_EQ(camera->Close(), 0);
    int64_t value = 0;
    int flag = 0;
    int64_t a = 0;
    EXPECT_EQ(camera->SetUVCImageProcessing(UVC_IMAGE_BRIGHTNESS, 1, 0), -1);
    EXPECT_EQ(camera->GetUVCImageProcessing(UVC_IMAGE_BRIGHTNESS, value, flag), -1);
    EXPECT_EQ(camera->GetUVCImageProcessingRange(UVC_IMAGE_BRIGHTNESS, a, a, a, a), -1);
    // No query either, even though off USB every call would otherwise begin with one.
    EXPECT_EQ(node->log().size(), 0u);
}

// Every TEST_P runs once per interface, named Mipi or Ethernet.
INSTANTIATE_TEST_SUITE_P(Interfaces, GenericCameraOffUsb, ::testing::Values(INTERFACE_MIPI_CSI2, INTERFACE_ETHERNET),
                         [](const ::testing::TestParamInfo<KV_CAMERA_INTERFACE_TYPE>& info) {
                             return info.param == INTERFACE_MIPI_CSI2 ? std::string("Mipi") : std::string("Ethernet");
                         });

}  // namespace generic_camera_controls
}  // namespace
