// A decoded dump restores the camera it came from, on each simulated family: every property the
// decoded profile holds is set away from its default, the camera is exported and the dump decoded;
// a camera whose board is back at its defaults loads that JSON and activates it, and then holds
// every register word the original held.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <rapidjson/document.h>

#include "KvControlApi.h"
#include "KvSensorApi.h"
#include "SensorConfigFiles.h"
#include "models/KvDRACamera.h"
#include "models/KvDROCamera.h"
#include "models/KvQAPUCamera.h"
#include "models/McuBoardCameras.h"

namespace {
namespace camera_round_trip {

using namespace modeltest;
using namespace sensorconfig;

enum class Board { DRA, DRO, QAPU };
enum class Values { Inside, AtRangeEnds };
using Case = std::tuple<Board, Values>;

std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    const Board board = std::get<0>(info.param);
    const std::string family = board == Board::DRA ? "DRA" : board == Board::DRO ? "DRO" : "QAPU";
    return family + (std::get<1>(info.param) == Values::Inside ? "Inside" : "AtRangeEnds");
}

// Every ISP property a decoded profile holds, by its member name, with two values (in the
// profile's units) away from the property's default: one inside the range, one at an end of it.
struct AwayValue {
    const char* member;
    KV_ISP_IMAGE_PROPERTIES property;
    int inside;
    int atAnEnd;
};
const AwayValue kAwayValues[] = {
    {"ExposureMode", ISP_IMAGE_EXPOSURE_MODE, 0, 2},
    {"ExposureTime", ISP_IMAGE_EXPOSURE_TIME, 20000, 1000000},
    {"ExposureMinTime", ISP_IMAGE_EXPOSURE_MIN_TIME, 100, 1},
    {"ExposureMaxTime", ISP_IMAGE_EXPOSURE_MAX_TIME, 50000, 1000000},
    {"ExposureGain", ISP_IMAGE_EXPOSURE_GAIN, 16, 255},
    {"WhiteBalanceMode", ISP_IMAGE_WHITEBALANCE_MODE, 0, 0},
    {"WhiteBalanceTemperature", ISP_IMAGE_WHITEBALANCE_TEMPERATURE, 6500, 15000},
    {"BacklightCompensation", ISP_IMAGE_BACKLIGHT_COMPENSATION, -25, -150},
    {"Brightness", ISP_IMAGE_BRIGHTNESS, 3, -10},
    {"Contrast", ISP_IMAGE_CONTRAST, 30, 50},
    {"Saturation", ISP_IMAGE_SATURATION, 15, 50},
    {"Sharpness", ISP_IMAGE_SHARPNESS, 15, -20},
    {"Denoise", ISP_IMAGE_DENOISE, -15, 20},
    {"Gamma", ISP_IMAGE_GAMMA, 17, 79},
    {"Zoom", ISP_IMAGE_ZOOM, 25, 80},
    {"Pan", ISP_IMAGE_PAN, 8, 10},
    {"Tilt", ISP_IMAGE_TILT, 3, 0},
    {"FlickMode", ISP_IMAGE_FLICK_MODE, 2, 3},
    {"SpecialEffectMode", ISP_IMAGE_SPECIAL_EFFECT_MODE, 3, 4},
    {"FlipMode", ISP_IMAGE_FLIP_MODE, 3, 1},
    {"JpegQual", ISP_IMAGE_JPEG_QUALITY, 90, 0},
};

// The QAPU board's sensor driver: each control it takes lands in the MCU register the camera
// reads back in a dump (modes as their register codes, 32-bit times over two registers).
void DriveMcuFromControls(kvtest::SubdevModel& subdev, std::shared_ptr<kvtest::MakerMcuModel> mcu)
{
    subdev.setControlListener([mcu](uint32_t id, int32_t value) {
        const auto word = static_cast<uint16_t>(value);
        auto pair = [&](uint16_t upper) {
            mcu->setWord(upper, static_cast<uint16_t>(static_cast<uint32_t>(value) >> 16));
            mcu->setWord(upper + 2, word);
        };
        auto coded = [&](uint16_t reg, std::initializer_list<uint16_t> codes) {
            if (value >= 0 && static_cast<std::size_t>(value) < codes.size())
                mcu->setWord(reg, codes.begin()[value]);
        };
        const std::map<uint32_t, uint16_t> plain = {
            {0x980900, 0x313E}, {0x980901, 0x3144}, {0x980902, 0x314A}, {0x980910, 0x3150}, {0x980913, 0x3124},
            {0x98091A, 0x3138}, {0x98091B, 0x315C}, {0x98091C, 0x3130}, {0x982901, 0x310A}, {0x982902, 0x3156},
            {0x9A0908, 0x316E}, {0x9A0909, 0x3170}, {0x9A090D, 0x3168},
        };
        const uint16_t flip = mcu->word(0x3162);
        switch (id) {
        case 0x980911: return pair(0x3118);
        case 0x982903: return pair(0x310C);
        case 0x982904: return pair(0x3110);
        case 0x9A0901: return coded(0x3116, {0x0000, 0x000C, 0x0009});
        case 0x98090C: return coded(0x3136, {0x0007, 0x000F});
        case 0x98091F: return coded(0x3164, {0x0000, 0x0003, 0x0006, 0x0007, 0x000F});
        case 0x980918: return coded(0x317C, {0x0000, 0x3201, 0x3C01, 0x000E});
        case 0x980914: return mcu->setWord(0x3162, static_cast<uint16_t>((flip & ~1u) | (value != 0 ? 1 : 0)));
        case 0x980915: return mcu->setWord(0x3162, static_cast<uint16_t>((flip & ~2u) | (value != 0 ? 2 : 0)));
        default: break;
        }
        const auto found = plain.find(id);
        if (found != plain.end())
            mcu->setWord(found->second, word);
    });
}

// The series configuration is in place before the test bed starts its worker thread.
struct SeriesConfigFirst {
    ConfigFolder seriesConfig{kSeriesConfig};
};

class CameraRoundTrip : private SeriesConfigFirst,
                        public McuBoardsTest,
                        public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        McuBoardsTest::SetUp();
        if (IsSkipped())
            return;
        DriveMcuFromControls(*subdev, mcu);
        // A bridge that takes the automatic-gain exposure mode.
        xu->setFirmwareVersion({24, 7, 3, 1});
    }

    // A new camera object of the family on the board, opened.
    std::shared_ptr<KvCamera> OpenCamera()
    {
        std::shared_ptr<KvKaveloCamera> camera;
        switch (std::get<0>(GetParam())) {
        case Board::DRA: camera = std::make_shared<KvDRACamera>(UsbRecord(KVCAM_PRODUCT_TYPE_QAPO, "DRA-AR0234")); break;
        case Board::DRO: camera = std::make_shared<KvDROCamera>(UsbRecord(KVCAM_PRODUCT_TYPE_QAPU, "DRO-AR0234")); break;
        case Board::QAPU: {
            cameraInfo info = MipiRecord();
            info.subdevNode = "/dev/v4l-subdev0";
            camera = std::make_shared<KvQAPUCamera>(info);
            break;
        }
        }
        EXPECT_EQ(camera->Open(), 0);
        return camera;
    }

    struct Setting {
        const char* member;
        KV_ISP_IMAGE_PROPERTIES property;
        int value;
    };
    // The properties this family's class can set, with this case's values; the MIPI boards have
    // no JPEG quality.
    std::vector<Setting> Settable() const
    {
        std::vector<Setting> settings;
        for (const AwayValue& v : kAwayValues) {
            if (std::get<0>(GetParam()) == Board::QAPU && v.property == ISP_IMAGE_JPEG_QUALITY)
                continue;
            settings.push_back({v.member, v.property, std::get<1>(GetParam()) == Values::Inside ? v.inside : v.atAnEnd});
        }
        return settings;
    }

    // The records of a dump of the camera, by register address (the header is the same each time).
    std::map<uint16_t, uint16_t> Dump(const std::shared_ptr<KvCamera>& camera, const std::string& name)
    {
        EXPECT_EQ(KvExportSensorConfig(camera, files / name), 0);
        const std::string bytes = ReadFile(files / name);
        std::map<uint16_t, uint16_t> words;
        for (std::size_t at = 79; at + 4 <= bytes.size(); at += 4) {
            const auto b = [&](std::size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
            words[static_cast<uint16_t>(b(0) | b(1) << 8)] = static_cast<uint16_t>(b(2) << 8 | b(3));
        }
        return words;
    }

    std::string Decoded(const std::string& dumpName)
    {
        const std::string json = files / (dumpName + ".json");
        EXPECT_EQ(KvDecodeSensorConfig(files / dumpName, json), 0);
        return ReadFile(json);
    }

    TempFolder files;
};

// Register words that differ between two dumps, as "0x3144: 0x5000 -> 0x8000".
std::vector<std::string> Differences(const std::map<uint16_t, uint16_t>& from, const std::map<uint16_t, uint16_t>& to)
{
    std::vector<std::string> out;
    for (const auto& [address, value] : to) {
        const auto before = from.find(address);
        if (before == from.end() || before->second != value)
            out.push_back(fmt::format("{:#06x}: {} -> {:#06x}", address,
                                      before == from.end() ? std::string("none") : fmt::format("{:#06x}", before->second),
                                      value));
    }
    return out;
}

TEST_P(CameraRoundTrip, ADecodedDumpRestoresEveryRegister)
{
    // Both cameras are opened on the board as it starts: a USB camera takes the flip it finds at
    // opening as its default.
    auto original = OpenCamera();
    auto restored = OpenCamera();
    ASSERT_EQ(KvSetISPImageProcessingDefault(original), 0);
    const auto defaults = Dump(original, "defaults.bin");
    for (const Setting& v : Settable())
        ASSERT_EQ(KvSetISPImageProcessing(original, v.property, v.value), 0) << v.member;
    const auto set = Dump(original, "original.bin");

    // Every member of the profile was moved away from its default, and decodes as set.
    rapidjson::Document profile;
    const std::string text = Decoded("original.bin");
    ASSERT_FALSE(profile.Parse(text.c_str(), text.size()).HasParseError());
    rapidjson::Document atDefaults;
    const std::string defaultsText = Decoded("defaults.bin");
    ASSERT_FALSE(atDefaults.Parse(defaultsText.c_str(), defaultsText.size()).HasParseError());
    for (const Setting& v : Settable()) {
        SCOPED_TRACE(v.member);
        ASSERT_TRUE(profile["ISPProfiles"].HasMember(v.member));
        EXPECT_EQ(profile["ISPProfiles"][v.member].GetInt64(), v.value);
        EXPECT_NE(atDefaults["ISPProfiles"][v.member].GetInt64(), v.value);
    }

    // A camera on the board back at its defaults takes the profile and holds the original's words.
    original.reset();
    ASSERT_EQ(KvSetISPImageProcessingDefault(restored), 0);
    ASSERT_THAT(Differences(defaults, Dump(restored, "reset.bin")), ::testing::IsEmpty());
    ASSERT_EQ(KvLoadProfileConfig(restored, text), 0);
    ASSERT_EQ(KvActivateProfileImageProcessing(restored), 0);
    EXPECT_THAT(Differences(set, Dump(restored, "restored.bin")), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Families, CameraRoundTrip,
                         ::testing::Combine(::testing::Values(Board::DRA, Board::DRO, Board::QAPU),
                                            ::testing::Values(Values::Inside, Values::AtRangeEnds)),
                         CaseName);

}  // namespace camera_round_trip
}  // namespace
