// The checks that guard every public interface function, and the greeting.
#include <gtest/gtest.h>

#include <memory>

#include "KvDeviceApi.h"
#include "api/KvCameraChecks.h"
#include "harness/LogCapture.h"

namespace {

class OtherCamera : public KvCamera {
public:
    using KvCamera::KvCamera;
};

cameraInfo Record(KV_CAMERA_INTERFACE_TYPE iface, const std::string& name)
{
    cameraInfo info;
    info.interfaceType = iface;
    info.productName = name;
    return info;
}

// The camera keeps its own copy of the record: renaming the original after construction leaves the
// camera's name as "cam".
TEST(CameraRecord, NewRecordIsEmptyAndCopiesAreIndependent)
{
    cameraInfo fresh;
    EXPECT_EQ(fresh.index, 0);
    EXPECT_EQ(fresh.interfaceType, INTERFACE_USB);
    EXPECT_EQ(fresh.productType, KVCAM_PRODUCT_TYPE_NONE_CAMERA);
    EXPECT_TRUE(fresh.videoNode.empty());
    EXPECT_EQ(fresh.activePathCount, 0);
    EXPECT_EQ(fresh.activeRouteIndex, 0);

    cameraInfo original = Record(INTERFACE_USB, "cam");
    auto camera = std::make_shared<KvGenericCamera>(original);
    original.productName = "renamed";
    EXPECT_EQ(camera->GetCameraInfo().productName, "cam");

    KvFormat format;
    EXPECT_EQ(format.reserved, 0);
}

TEST(CameraChecks, NullCameraIsReportedWithTheFunctionName)
{
    kvtest::LogCapture log;
    // Each check returns nullptr for a null camera and logs "<function>: Invalid Camera Pointer"
    // once, at error level, so two calls give exactly two messages.
    EXPECT_EQ(RequireCameraAs<KvGenericCamera>(nullptr, "KvGetMaxFPS"), nullptr);
    EXPECT_EQ(RequireUsbCamera(nullptr, "KvGetHardwareID"), nullptr);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"KvGetMaxFPS: Invalid Camera Pointer",
                                                       "KvGetHardwareID: Invalid Camera Pointer"}));
    EXPECT_EQ(log.records()[0].level, KV_LOG_LEVEL_ERROR);
    // LogInvalidCamera returns -1, the failure value, so its result can be returned directly.
    EXPECT_EQ(LogInvalidCamera("KvOpen"), -1);
}

TEST(CameraChecks, WrongClassIsReportedOnceWithTheProductName)
{
    struct Case {
        std::string productName;
        std::string expected;
    };
    // An empty product name is shown as "<unknown camera>" in place of the name.
    for (const Case& c : {Case{"UVC Cam", "UVC Cam: Cannot Support this Function: KvGetHardwareID"},
                          Case{"", "<unknown camera>: Cannot Support this Function: KvGetHardwareID"}}) {
        kvtest::LogCapture log;
        std::shared_ptr<KvCamera> camera = std::make_shared<OtherCamera>(Record(INTERFACE_USB, c.productName));
        // A class that is not KvGenericCamera fails the USB check with a single message, not one
        // for the class and one for the interface.
        EXPECT_EQ(RequireUsbCamera(camera, "KvGetHardwareID"), nullptr);
        EXPECT_EQ(log.messages(), std::vector<std::string>{c.expected});
    }
}

TEST(CameraChecks, DerivedClassPassesAndSharesOwnership)
{
    kvtest::LogCapture log;
    std::shared_ptr<KvCamera> camera = std::make_shared<KvGenericCamera>(Record(INTERFACE_USB, "cam"));
    auto generic = RequireCameraAs<KvGenericCamera>(camera, "KvGetHardwareID");
    ASSERT_NE(generic, nullptr);
    // The returned pointer shares ownership with the one passed in: same object, and the use count
    // becomes 2.
    EXPECT_EQ(generic.get(), camera.get());
    EXPECT_EQ(camera.use_count(), 2);
    // On a USB generic camera both checks pass and hand back the same object.
    EXPECT_EQ(RequireUsbCamera(camera, "KvGetHardwareID"), generic);
    EXPECT_TRUE(log.messages().empty());
}

TEST(CameraChecks, MipiCameraFailsTheUsbCheckOnce)
{
    kvtest::LogCapture log;
    std::shared_ptr<KvCamera> camera = std::make_shared<KvGenericCamera>(Record(INTERFACE_MIPI_CSI2, "QAPU-X"));
    // The class check passes here, but the MIPI interface fails the USB check, and that failure is
    // logged once.
    EXPECT_EQ(RequireUsbCamera(camera, "KvGetUSBDeviceSpeed"), nullptr);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"QAPU-X: Cannot Support this Function: KvGetUSBDeviceSpeed"});
}

TEST(CameraChecks, ProductNameForms)
{
    // A null camera, an empty name and a plain name give three different forms.
    EXPECT_EQ(CameraProductName(nullptr), "<null camera>");
    EXPECT_EQ(CameraProductName(std::make_shared<KvGenericCamera>(Record(INTERFACE_USB, ""))), "<unknown camera>");
    EXPECT_EQ(CameraProductName(std::make_shared<KvGenericCamera>(Record(INTERFACE_USB, "DRA"))), "DRA");
}

TEST(Greeting, LogsHelloAndTheVersion)
{
    kvtest::LogCapture log;
    HelloKaveloSDK();
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Hello KaveloSDK!", "Version: 26.9.1"}));
    for (const auto& r : log.records())
        EXPECT_EQ(r.level, KV_LOG_LEVEL_INFO);
}

}  // namespace
