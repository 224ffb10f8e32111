// The SDK's version and a camera's serial number through the public interface.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ApiWorld.h"
#include "KaveloSDK.h"
#include "harness/LogCapture.h"

namespace {

// Compares the whole text the library reports, so any change to its version string must be made
// here as well.
TEST(SdkVersion, IsTheReleaseNumber)
{
    EXPECT_EQ(KvGetSDKVersion(), "26.9.1");
}

// Takes the simulated world from its base, so each camera added through `world` exists only for
// one test.
class SerialNumber : public apitest::ApiWorldTest {};

// Cameras by their video node, found through discovery.
std::map<std::string, std::shared_ptr<KvCamera>> CamerasByNode()
{
    // The names are not used; only the count decides how many indices are opened.
    std::vector<std::string> names;
    std::map<std::string, std::shared_ptr<KvCamera>> cameras;
    const int count = KvDiscoverCameraDevices(names);
    // A camera that fails to open by index or to report its path is left out of the map, so the
    // count check further down catches it instead of a crash.
    for (int i = 0; i < count; ++i) {
        auto camera = KvInitialCameraDevice(i);
        std::string node;
        if (camera && KvGetDevicePath(camera, node) == 0)
            cameras[node] = camera;
    }
    return cameras;
}

TEST_F(SerialNumber, IsTheUsbDevicesSerialStringOrNothing)
{
    struct Case {
        std::string port;
        int node;
        std::optional<std::string> attribute;  // the sysfs "serial" file; none when missing
        int result;
        std::string serial;
    };
    // A trailing newline is stripped from the attribute; a missing file and a file of only a
    // newline both fail and leave the text empty.
    const Case cases[] = {
        {"1-1", 0, std::string("SIM0000001\n"), 0, "SIM0000001"},
        {"1-2", 2, std::nullopt, -1, ""},
        {"1-3", 4, std::string("\n"), -1, ""},
    };
    // All three cameras are added before the single discovery, so each is found among the others
    // by its path, not by its index.
    for (const Case& c : cases) {
        kvtest::UvcCamera camera;
        camera.port = c.port;
        camera.node = c.node;
        camera.card = "Camera " + c.port;
        camera.serial = c.attribute;
        world->addUvc(camera);
    }
    const auto cameras = CamerasByNode();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const std::string node = "/dev/video" + std::to_string(c.node);
        ASSERT_EQ(cameras.count(node), 1u);
        // Starting from "stale" shows that the call overwrites the text on failure as well as on
        // success.
        std::string serial = "stale";
        EXPECT_EQ(KvGetSerialNumber(cameras.at(node), serial), c.result);
        EXPECT_EQ(serial, c.serial);
    }
}

// As the other identity queries: a null camera fails without a message.
TEST(SerialNumberOfNoCamera, FailsSilentlyWithAnEmptyText)
{
    kvtest::LogCapture log;
    std::string serial = "stale";
    EXPECT_EQ(KvGetSerialNumber(nullptr, serial), -1);
    EXPECT_EQ(serial, "");
    EXPECT_TRUE(log.messages().empty());
}

}  // namespace
