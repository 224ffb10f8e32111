// The MCU operations of the firmware family reach the camera only through its class: a null or
// generic camera is refused with the family's messages, and a DRA camera, whose board has no MCU,
// answers -1 without a single request to the camera.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "KvFirmwareApi.h"
#include "ModelBoards.h"
#include "camera/KvGenericCamera.h"
#include "harness/LogCapture.h"
#include "models/KvDRACamera.h"

namespace {

using namespace modeltest;

struct Forwarder {
    const char* name;
    std::function<int(std::shared_ptr<KvCamera>)> call;
};

const Forwarder kForwarders[] = {
    {"KvGetQAPUFirmwareVersion",
     [](std::shared_ptr<KvCamera> c) {
         std::string version;
         return KvGetQAPUFirmwareVersion(c, version);
     }},
    {"KvGetMCUType",
     [](std::shared_ptr<KvCamera> c) {
         KV_MCU_TYPE type = KV_MCU_OTHER;
         return KvGetMCUType(c, type);
     }},
    {"KvFlashProductInfo", [](std::shared_ptr<KvCamera> c) { return KvFlashProductInfo(c, "/nonexistent.bin"); }},
    {"KvFlashEraseAllUnsecure", [](std::shared_ptr<KvCamera> c) { return KvFlashEraseAllUnsecure(c); }},
};

class FirmwareForwarders : public BoardsTest, public testing::WithParamInterface<Forwarder> {};

TEST_P(FirmwareForwarders, RefuseCamerasWithoutAnMcu)
{
    const Forwarder& f = GetParam();
    kvtest::LogCapture log;
    EXPECT_EQ(f.call(nullptr), -1);
    EXPECT_TRUE(log.contains(std::string(f.name) + ": Invalid Camera Pointer"));

    auto generic = std::make_shared<KvGenericCamera>(UsbRecord(KVCAM_PRODUCT_TYPE_GENERIC_CAMERA, "Webcam"));
    log.clear();
    EXPECT_EQ(f.call(generic), -1);
    EXPECT_TRUE(log.contains(std::string("Webcam: Cannot Support this Function: ") + f.name));

    auto dra = std::make_shared<KvDRACamera>(UsbRecord(KVCAM_PRODUCT_TYPE_QAPO));
    OpenQuietly(*dra);
    xu->clearLog();
    node->log().clear();
    log.clear();
    EXPECT_EQ(f.call(dra), -1);
    EXPECT_TRUE(xu->requests().empty());
    EXPECT_EQ(node->log().size(), 0u);
    EXPECT_TRUE(log.messages().empty()) << testing::PrintToString(log.messages());
}

INSTANTIATE_TEST_SUITE_P(Mcu, FirmwareForwarders, testing::ValuesIn(kForwarders),
                         [](const testing::TestParamInfo<Forwarder>& info) { return std::string(info.param.name); });

}  // namespace
