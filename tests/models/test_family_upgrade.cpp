// The MCU firmware operations of the public firmware family on the two QAPU-board classes: each
// class switches its MCU into the boot loader its own way (the DRO bridge's selector 12, the QAPU
// sensor driver's control 0x982900) and hands the upgrade to its upgrader, so a whole TI upgrade
// through KvUpgradeSensorFW leaves the image in the loader's flash and the MCU back in its
// application.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "KvFirmwareApi.h"
#include "McuBoardCameras.h"
#include "harness/QapuImageBuilder.h"
#include "harness/TiBootLoaderModel.h"

namespace {

using namespace modeltest;
using ::testing::ElementsAre;

constexpr uint32_t kBootLoaderControl = 0x982900;

class FamilyUpgrade : public McuBoardsTest, public ::testing::WithParamInterface<Family> {
protected:
    void SetUp() override
    {
        McuBoardsTest::SetUp();
        if (IsSkipped())
            return;
        kvtest::setSleepDivisor(1000000);
        // The board's two switches into the boot loader, as its firmware wires them.
        auto board = mcu;
        xu->setBootLoaderListener([board](uint8_t mode) { board->setBootLoaderMode(mode); });
        subdev->setControlListener([board](uint32_t id, int32_t value) {
            if (id == kBootLoaderControl)
                board->setBootLoaderMode(static_cast<uint8_t>(value));
        });
        mcu->setMcuType(0);
        mcu->attachBootLoader(ti);
        ti->setFlash(0, Bytes(0x1F800, 0x5A));
        ti->setFlash(0x1F800, Bytes(0x400, 0x77));
    }

    std::string WriteImage(const Bytes& bytes)
    {
        const std::string path = ::testing::TempDir() + "family-upgrade-" + std::to_string(::getpid()) + ".bin";
        FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (file) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
        return path;
    }

    std::shared_ptr<kvtest::TiBootLoaderModel> ti = std::make_shared<kvtest::TiBootLoaderModel>();
};

TEST_P(FamilyUpgrade, TiUpgradeThroughThePublicFunctionSwitchesTheBoardsOwnWay)
{
    kvtest::QapuImageBuilder image;
    image.controlAddress = 0x0000;
    image.control = Bytes(300, 0x11);
    image.bootDataAddress = 0x8000;
    const std::string path = WriteImage(image.build());

    std::shared_ptr<KvCamera> camera = OpenCamera(GetParam());
    KV_MCU_TYPE type = KV_MCU_OTHER;
    EXPECT_EQ(KvGetMCUType(camera, type), 0);
    EXPECT_EQ(type, KV_MCU_TI);

    std::vector<int> progress;
    EXPECT_EQ(KvUpgradeSensorFW(camera, path, [&progress](int value) { progress.push_back(value); }),
              KV_UPGRADE_SUCCESS);
    std::remove(path.c_str());

    EXPECT_EQ(ti->flash(0, 300), image.control);
    EXPECT_EQ(ti->flash(0x8000, image.bootDataSection().size()), image.bootDataSection());
    EXPECT_EQ(ti->flash(0x1F800, 0x400), Bytes(0x400, 0x77)) << "the lens calibration stays";
    EXPECT_EQ(ti->headMismatches(), 0);
    EXPECT_EQ(mcu->bootLoaderMode(), 0) << "the MCU is back in its application";
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);

    // The switch went through this class's own channel only.
    const bool usb = GetParam() == Family::DRO;
    std::vector<int32_t> controlModes;
    for (const auto& [id, value] : subdev->controlWrites())
        if (id == kBootLoaderControl)
            controlModes.push_back(value);
    std::vector<int> selectorModes;
    for (const kvtest::MakerXuModel::Request& request : xu->requests())
        if (request.selector == 12 && request.query == UVC_SET_CUR && !request.data.empty())
            selectorModes.push_back(request.data[0]);
    if (usb) {
        EXPECT_TRUE(controlModes.empty());
        EXPECT_THAT(selectorModes, ElementsAre(1, 0));
    } else {
        EXPECT_TRUE(selectorModes.empty());
        EXPECT_THAT(controlModes, ElementsAre(1, 0));
        EXPECT_EQ(subdev->controlValue(kBootLoaderControl), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyUpgrade, ::testing::Values(Family::DRO, Family::QAPU),
                         [](const ::testing::TestParamInfo<Family>& info) {
                             return std::string(info.param == Family::DRO ? "DRO" : "QAPU");
                         });

}  // namespace
