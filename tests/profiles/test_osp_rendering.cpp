// The on-sensor profile rendered as JSON text by both families: exact texts for a zero-filled
// image and for one that sets every field, the checksum warning of each family, and the pixel-format
// name that depends on the format list of MIPI cameras only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <rapidjson/document.h>

#include "OspCameras.h"
#include "harness/LogCapture.h"
#include "harness/SleepLog.h"

namespace {

using namespace profiletest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// This JSON prefix is the same for every board and image.
const std::string kHead =
    R"({"ProfileName":"OSPProfile","ProductName":"","GenerateDate":"","ControlMode":"ISP","ProfileVersion":"2",)";

// A zero pixel-format byte renders as "NONE".
const std::string kZeroCamera =
    R"("CameraProfile":{"Width":0,"Height":0,"Framerate":0,"PixelFormat":"NONE","Throughput":0},)";
// The zero image shows the UVC offsets. Backlight adds 240, brightness 16, contrast 5 and
// sharpness 32, so zeros render as 240, 16, 5 and 32.
const std::string kZeroUvc =
    R"("UVCProfiles":{"ExposureTime":0,"ExposureGain":0,"ExposureMode":0,"WhiteBalanceMode":0,)"
    R"("WhiteBalanceTemperature":0,"BacklightCompensation":240,"Brightness":16,"Contrast":5,"Saturation":0,)"
    R"("Gamma":-3,"Sharpness":32,"Zoom":0,"Pan":-647999,"Tilt":-647999},)";
// The QAPU-family ISP block subtracts fixed offsets that QAPO does not: backlight 150, brightness
// 10, contrast 50, denoise 20, sharpness 20. Compare the full images, where QAPU shows 10, -5, 10,
// 10, -10 and QAPO shows 160, 5, 60, 30, 10.
const std::string kZeroQapuIsp =
    R"("ISPProfiles":{"ExposureTime":0,"ExposureMinTime":0,"ExposureMaxTime":0,"ExposureGain":0,"ExposureMode":0,)"
    R"("WhiteBalanceMode":0,"WhiteBalanceTemperature":0,"Saturation":0,"Gamma":0,"FlipMode":0,)"
    R"("SpecialEffectMode":0,"Zoom":0,"Pan":0,"Tilt":0,"FlickMode":0,"JpegQual":0,"BacklightCompensation":-150,)"
    R"("Brightness":-10,"Contrast":-50,"Denoise":-20,"Sharpness":-20,"TriggerMode":0,"eHDRMode":0,)"
    R"("eHDRRatioMin":0,"eHDRRatioMax":0,"eHDRAtmWeight":0,"eHDRAtmMax":0,"eHDRExposureMinNumber":0,)"
    R"("eHDRExposureMaxNumber":0}})";
// The QAPO ISP block orders its fields differently and has no TriggerMode.
const std::string kZeroQapoIsp =
    R"("ISPProfiles":{"ExposureTime":0,"ExposureMinTime":0,"ExposureMaxTime":0,"ExposureGain":0,"ExposureMode":0,)"
    R"("WhiteBalanceMode":0,"WhiteBalanceTemperature":0,"BacklightCompensation":0,"Brightness":0,"Contrast":0,)"
    R"("Saturation":0,"Gamma":0,"Denoise":0,"Sharpness":0,"FlipMode":0,"SpecialEffectMode":0,"Zoom":0,"Pan":0,)"
    R"("Tilt":0,"FlickMode":0,"JpegQual":0,"eHDRMode":0,"eHDRRatioMin":0,"eHDRRatioMax":0,"eHDRAtmWeight":0,)"
    R"("eHDRAtmMax":0,"eHDRExposureMinNumber":0,"eHDRExposureMaxNumber":0}})";

// Throughput 4660 is the word 0x1234 at offset 9, and Framerate 30 is byte 11.
std::string FullCamera(const std::string& pixelFormat)
{
    return R"("CameraProfile":{"Width":1920,"Height":1080,"Framerate":30,"PixelFormat":")" + pixelFormat +
           R"(","Throughput":4660},)";
}
// Pan 0xFF81 through the single-precision chain gives 330485056 (330485063 in double precision).
const std::string kFullUvc =
    R"("UVCProfiles":{"ExposureTime":74565,"ExposureGain":16,"ExposureMode":0,"WhiteBalanceMode":1,)"
    R"("WhiteBalanceTemperature":5000,"BacklightCompensation":-3600,"Brightness":24,"Contrast":-5,)"
    R"("Saturation":24,"Gamma":18,"Sharpness":48,"Zoom":150,"Pan":330485056,"Tilt":0},)";
// ExposureTime 74565 is 0x12345 at offset 23, ExposureMinTime and ExposureMaxTime are the double
// words at 12 and 16, and JpegQual 90 is byte 59.
const std::string kFullQapuIsp =
    R"("ISPProfiles":{"ExposureTime":74565,"ExposureMinTime":100,"ExposureMaxTime":33000,"ExposureGain":16,)"
    R"("ExposureMode":2,"WhiteBalanceMode":1,"WhiteBalanceTemperature":5000,"Saturation":15,"Gamma":21,)"
    R"("FlipMode":2,"SpecialEffectMode":3,"Zoom":15,"Pan":-4,"Tilt":5,"FlickMode":2,"JpegQual":90,)"
    R"("BacklightCompensation":10,"Brightness":-5,"Contrast":10,"Denoise":10,"Sharpness":-10,"TriggerMode":2,)"
    R"("eHDRMode":1,"eHDRRatioMin":2,"eHDRRatioMax":-1,"eHDRAtmWeight":9,"eHDRAtmMax":15,)"
    R"("eHDRExposureMinNumber":5,"eHDRExposureMaxNumber":3}})";
const std::string kFullQapoIsp =
    R"("ISPProfiles":{"ExposureTime":74565,"ExposureMinTime":100,"ExposureMaxTime":33000,"ExposureGain":16,)"
    R"("ExposureMode":2,"WhiteBalanceMode":1,"WhiteBalanceTemperature":5000,"BacklightCompensation":160,)"
    R"("Brightness":5,"Contrast":60,"Saturation":15,"Gamma":21,"Denoise":30,"Sharpness":10,"FlipMode":2,)"
    R"("SpecialEffectMode":3,"Zoom":15,"Pan":-4,"Tilt":5,"FlickMode":2,"JpegQual":90,"eHDRMode":1,)"
    R"("eHDRRatioMin":2,"eHDRRatioMax":-1,"eHDRAtmWeight":9,"eHDRAtmMax":15,"eHDRExposureMinNumber":5,)"
    R"("eHDRExposureMaxNumber":3}})";

// In both warnings the sum of bytes 0–77 (0x113D) comes first and the stored word second. Each
// family formats the line its own way.
const std::string kQapuMismatch = "[GetOSPProfilePrivate][#] Profile checksum mismatch, [0x113D] <-> [0xBEEF]";
const std::string kQapoMismatch = "[GetOSPProfilePrivate] [#] profile checksum mismatch, [0x113D <-> 0xBEEF";

// Only the stored checksum changes, so the rendered text is the same as for EveryRowImage and only
// the warning differs.
Image WrongChecksumImage()
{
    Image image = EveryRowImage();
    image.w(78, 0xBEEF);
    return image;
}

class OspRendering : public OspBoardsTest {};

TEST_F(OspRendering, ImagesRenderAsExactText)
{
    struct Case {
        const char* name;
        Board board;
        Bytes image;
        std::string text;
        std::string warning;  // empty: none
    };
    // A zero-filled image sums to 0, which matches its zero checksum, so it logs no warning.
    const Case cases[] = {
        {"QAPU zero-filled", Board::QapuMipi, Bytes(80, 0), kHead + kZeroCamera + kZeroUvc + kZeroQapuIsp, ""},
        {"DRO zero-filled", Board::DroUsb, Bytes(80, 0), kHead + kZeroCamera + kZeroUvc + kZeroQapuIsp, ""},
        {"DRA zero-filled", Board::DraUsb, Bytes(80, 0), kHead + kZeroCamera + kZeroUvc + kZeroQapoIsp, ""},
        {"QAPU every row", Board::QapuMipi, EveryRowImage().bytes,
         kHead + FullCamera("UYVY") + kFullUvc + kFullQapuIsp, ""},
        {"DRO every row", Board::DroUsb, EveryRowImage().bytes, kHead + FullCamera("UYVY") + kFullUvc + kFullQapuIsp,
         ""},
        {"DRA every row", Board::DraUsb, EveryRowImage().bytes, kHead + FullCamera("UYVY") + kFullUvc + kFullQapoIsp,
         ""},
        {"QAPU wrong checksum", Board::QapuMipi, WrongChecksumImage().bytes,
         kHead + FullCamera("UYVY") + kFullUvc + kFullQapuIsp, kQapuMismatch},
        {"DRO wrong checksum", Board::DroUsb, WrongChecksumImage().bytes,
         kHead + FullCamera("UYVY") + kFullUvc + kFullQapuIsp, kQapuMismatch},
        {"DRA wrong checksum", Board::DraUsb, WrongChecksumImage().bytes,
         kHead + FullCamera("UYVY") + kFullUvc + kFullQapoIsp, kQapoMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store(c.board, c.image);
        auto camera = Open(c.board);
        kvtest::LogCapture log(KV_LOG_LEVEL_WARN);
        kvtest::clearSleeps();
        std::string text = "unchanged";
        EXPECT_EQ(camera.member->GetOSPProfileConfig(text), 0);
        EXPECT_EQ(text, c.text);
        std::vector<std::string> warnings;
        for (const auto& record : log.records())
            warnings.push_back(WithoutLineNumbers(record.message));
        if (c.warning.empty())
            EXPECT_THAT(warnings, IsEmpty());
        else
            EXPECT_THAT(warnings, ElementsAre(c.warning));
        // Rendering adds no waits beyond the transfers, unlike the QAPU-family flag read.
        EXPECT_THAT(WaitsBesideTransfers(), IsEmpty());
    }
}

// On DRO, after the header version byte at 0x4000, the whole 80-byte image is read in a single
// transaction from device 0x48 at register 0x4100.
TEST_F(OspRendering, TheImageIsReadInOneTransfer)
{
    Store(Board::DroUsb, EveryRowImage().bytes);
    auto camera = Open(Board::DroUsb);
    std::string text;
    ASSERT_EQ(camera.member->GetOSPProfileConfig(text), 0);
    const auto transactions = xu->transactions();
    ASSERT_EQ(transactions.size(), 2u);
    // The header version byte first, then the whole image.
    EXPECT_EQ(transactions[0].reg, 0x4000u);
    EXPECT_EQ(transactions[0].length, 1u);
    EXPECT_EQ(transactions[1].address, 0x48);
    EXPECT_EQ(transactions[1].reg, 0x4100u);
    EXPECT_EQ(transactions[1].length, 80u);
}

// Byte 7 = 0x50 names YUY2 only on a MIPI camera whose format list holds YUY2; the list is asked
// for once per profile object, and never on USB cameras.
TEST_F(OspRendering, PixelFormatNameFollowsTheMipiFormatList)
{
    Store(Board::QapuMipi, EveryRowImage().bytes);
    struct Case {
        const char* name;
        Board board;
        std::vector<KvFormat> formats;
        std::string pixelFormat;
        int listCalls;
    };
    const Case cases[] = {
        {"MIPI with YUY2", Board::QapuMipi,
         {Format(1280, 720, 30, KV_IMAGE_FORMAT_UYVY), Format(1920, 1080, 30, KV_IMAGE_FORMAT_YUY2)}, "YUY2", 1},
        {"MIPI without YUY2", Board::QapuMipi, {Format(1920, 1080, 30, KV_IMAGE_FORMAT_UYVY)}, "UYVY", 1},
        {"USB with YUY2", Board::DroUsb, {Format(1920, 1080, 30, KV_IMAGE_FORMAT_YUY2)}, "UYVY", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = Open(c.board);
        // Picks the format list and call counter of whichever camera double the board created.
        auto listing = [&]() -> std::pair<std::vector<KvFormat>*, int*> {
            if (camera.qapu)
                return {&camera.qapu->formats, &camera.qapu->listCalls};
            return {&camera.dro->formats, &camera.dro->listCalls};
        }();
        *listing.first = c.formats;
        const std::string expected = kHead + FullCamera(c.pixelFormat) + kFullUvc + kFullQapuIsp;
        // The second rendering runs after the list is cleared and must still match, which shows
        // the first answer is kept.
        for (int i = 0; i < 2; ++i) {
            std::string text;
            EXPECT_EQ(camera.member->GetOSPProfileConfig(text), 0);
            EXPECT_EQ(text, expected);
            // The first answer stays for the object's life, whatever the list says later.
            listing.first->clear();
        }
        EXPECT_EQ(*listing.second, c.listCalls);
    }
}

TEST_F(OspRendering, ByteSevenNamesMjpgOrNothing)
{
    // Only the exact codes are named: 0x01 renders as MJPG, 0x50 as UYVY (in EveryRowImage), and
    // anything else, such as 0x02 or 0x51, as NONE.
    const std::pair<uint8_t, const char*> cases[] = {{0x01, "MJPG"}, {0x02, "NONE"}, {0x51, "NONE"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        Store(Board::DraUsb, EveryRowImage().b(7, c.first).bytes);
        auto camera = Open(Board::DraUsb);
        std::string text;
        ASSERT_EQ(camera.member->GetOSPProfileConfig(text), 0);
        EXPECT_THAT(text, ::testing::HasSubstr(std::string(R"("PixelFormat":")") + c.second + "\""));
    }
}

// Stored codes that no mode map holds render as mode 0, in both families.
TEST_F(OspRendering, CodesOutsideTheMapsRenderZero)
{
    // Each changed byte or word replaces one of EveryRowImage's mode codes with a code that no map
    // holds.
    const Image image =
        EveryRowImage().b(22, 0x05).b(30, 0x07).b(46, 0xA5).w(55, 0x0384).w(57, 0x3202).w(60, 0x0001);
    for (Board board : {Board::QapuMipi, Board::DraUsb}) {
        SCOPED_TRACE(BoardName(board));
        Store(board, image.bytes);
        auto camera = Open(board);
        std::string text;
        ASSERT_EQ(camera.member->GetOSPProfileConfig(text), 0);
        rapidjson::Document document;
        ASSERT_FALSE(document.Parse(text.c_str()).HasParseError());
        const auto& isp = document["ISPProfiles"];
        for (const char* name : {"ExposureMode", "WhiteBalanceMode", "SpecialEffectMode", "FlickMode", "eHDRMode"})
            EXPECT_EQ(isp[name].GetInt64(), 0) << name;
        // TriggerMode exists only in the QAPU-family ISP block.
        if (board == Board::QapuMipi) {
            EXPECT_EQ(isp["TriggerMode"].GetInt64(), 0);
        }
        EXPECT_EQ(document["UVCProfiles"]["ExposureMode"].GetInt64(), 0);
        EXPECT_EQ(document["UVCProfiles"]["WhiteBalanceMode"].GetInt64(), 0);
    }
}

// The UVC rendering of the four offset properties on both sides of the value where it turns
// negative: backlight at 241 (w(28) >> 4), brightness at 17 (b(34)), contrast at 6 (w(35) >> 12),
// sharpness at 33 (b(44)).
TEST_F(OspRendering, UvcOffsetsTurnAtTheirEdges)
{
    // The kept case sets the low bits (0xF, 0xFF, 0xFFF) to show they are dropped. Raw values at
    // or below the edge add the offset, and values above it subtract a constant. For backlight,
    // 240 gives 480 and 241 gives 241 - 3856 = -3615.
    const struct {
        const char* name;
        Image image;
        int64_t backlight, brightness, contrast, sharpness;
    } cases[] = {
        {"last values kept positive",
         EveryRowImage().w(28, 240 << 4 | 0xF).w(33, 16 << 8 | 0xFF).w(35, 5 << 12 | 0xFFF).w(43, 32 << 8 | 0xFF),
         480, 32, 10, 64},
        {"first values turned negative", EveryRowImage().w(28, 241 << 4).w(33, 17 << 8).w(35, 6 << 12).w(43, 33 << 8),
         241 - 3856, 17 - 240, 6 - 11, 33 - 224},
    };
    for (Board board : {Board::QapuMipi, Board::DraUsb}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(BoardName(board)) + ": " + c.name);
            Store(board, c.image.bytes);
            auto camera = Open(board);
            std::string text;
            ASSERT_EQ(camera.member->GetOSPProfileConfig(text), 0);
            rapidjson::Document document;
            ASSERT_FALSE(document.Parse(text.c_str()).HasParseError());
            const auto& uvc = document["UVCProfiles"];
            EXPECT_EQ(uvc["BacklightCompensation"].GetInt64(), c.backlight);
            EXPECT_EQ(uvc["Brightness"].GetInt64(), c.brightness);
            EXPECT_EQ(uvc["Contrast"].GetInt64(), c.contrast);
            EXPECT_EQ(uvc["Sharpness"].GetInt64(), c.sharpness);
        }
    }
}

// A failed image read fails the rendering and leaves the text as it was.
TEST_F(OspRendering, AFailedImageReadKeepsTheText)
{
    Store(Board::DroUsb, EveryRowImage().bytes);
    Store(Board::DraUsb, EveryRowImage().bytes);
    // The MCU refuses the read itself; the EEPROM model has no such switch, so the DRA read is
    // refused by its camera.
    mcu->refuseReadsAt(0x4100);
    KvDROCamera dro(modeltest::UsbRecord(KVCAM_PRODUCT_TYPE_QAPU));
    FailingRead<KvDRACamera> dra(modeltest::UsbRecord(KVCAM_PRODUCT_TYPE_QAPO), 0x4000);
    OpenQuietly(dro);
    OpenQuietly(dra);
    kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
    std::string text = "unchanged";
    EXPECT_EQ(dro.OSPProfileMember().GetOSPProfileConfig(text), -1);
    EXPECT_EQ(dra.OSPProfileMember().GetOSPProfileConfig(text), -1);
    EXPECT_EQ(text, "unchanged");
    std::vector<std::string> errors;
    for (const auto& m : log.messages())
        errors.push_back(WithoutLineNumbers(m));
    // The errors come in call order, DRO's first, and neither failed call touches the text.
    EXPECT_THAT(errors, ElementsAre("UVC: Generic I2C Read Fail",
                                    "[GetOSPProfilePrivate][#] Get profile from EEPROM fail",
                                    "[GetOSPProfilePrivate][#] Get profile check Failed"));
}

}  // namespace
