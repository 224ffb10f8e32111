// kavelo info as a user runs it on the simulated machine of ./dev tool: the maker's camera "DRO
// Simulated" gives every field the library reads of it (compared with the library's own readings
// in this process), the UVC camera lists the maker's fields as unavailable, and a field the camera
// cannot give, or gives as bytes no terminal or JSON document should take, never fails the command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloSDK.h"
#include "KaveloTestbed.h"
#include "harness/FakeCommand.h"

namespace {
namespace kavelo_info {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using kavelotest::Keys;
using kavelotest::Parse;
using kavelotest::Text;

// The keys docs/kavelo.md documents for kavelo info --json.
const std::set<std::string> kInfoTopKeys = {"camera", "info", "unavailable"};
const std::set<std::string> kInfoFieldKeys = {
    "hardware_id",      "usb_firmware_version", "qapu_firmware_version", "sensor_firmware_version", "mcu_type",
    "boot_data_header", "sensor_unique_id",     "sensor_format",         "sensor_work_mode",        "intrinsics"};
const std::set<std::string> kUnavailableKeys = {"field", "reason"};
const std::set<std::string> kHeaderV3Keys = {
    "version",          "content_offset", "sensor_type",  "sensor_fuse_id", "product_name",  "lens_id",
    "fix_checksum",     "zt_fw_version",  "vendor_fw_version", "custom_number", "record_year", "record_month",
    "record_day",       "record_hour",    "record_minute", "record_second", "mipi_datarate", "content_len",
    "content_checksum", "total_checksum"};
const std::set<std::string> kHeaderV2Keys = {"version",         "content_offset", "product_name",
                                             "product_version", "version_minor",  "version_patch"};
const std::set<std::string> kSensorFormatKeys = {"width", "height", "format"};
const std::set<std::string> kIntrinsicsKeys = {"width", "height", "fx", "fy", "cx", "cy", "distortion_model",
                                               "coefficients"};

constexpr std::uint32_t kHeaderAddress = 0x4000;
constexpr std::uint32_t kMcuTypeRegister = 0x3020;
constexpr std::uint32_t kIntrinsicsRegister = 0x4800;

// field -> reason of the "unavailable" list.
std::map<std::string, std::string> Unavailable(const rapidjson::Value& document)
{
    // A field listed twice in "unavailable" collapses to one entry here, and the later reason
    // wins, so callers see at most one reason per field.
    std::map<std::string, std::string> reasons;
    // Callers reach this only after checking that the parsed output is an object, so the lookup
    // runs on a parsed info document.
    for (const auto& entry : document["unavailable"].GetArray()) {
        EXPECT_EQ(Keys(entry), kUnavailableKeys);
        reasons[Text(entry["field"])] = Text(entry["reason"]);
    }
    return reasons;
}

// memcpy copies the float's bit pattern into an integer without breaking aliasing rules; the
// shifts then emit the most significant byte first. For example, 1.0f has bits 0x3F800000 and
// gives {0x3F, 0x80, 0x00, 0x00}.
kvtest::Bytes BigEndianFloat(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
            static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

// The lens calibration as the MCU keeps it: width and height in 16 bits, then nine floats, all
// big-endian.
kvtest::Bytes IntrinsicsBytes(std::uint16_t width, std::uint16_t height, const std::vector<float>& floats)
{
    // Width and height go high byte first: 1280 is 0x0500 and gives 0x05, 0x00, and 720 is 0x02D0
    // and gives 0x02, 0xD0. Nine floats then add 36 bytes, for 40 in all. The tests pass fx, fy,
    // cx, cy and then the five coefficients, in that order.
    kvtest::Bytes bytes = {static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width),
                           static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height)};
    for (float value : floats) {
        const kvtest::Bytes word = BigEndianFloat(value);
        bytes.insert(bytes.end(), word.begin(), word.end());
    }
    return bytes;
}

// The struct's bytes are copied exactly as they sit in this process's memory, so the simulated MCU
// serves the header in the host's layout and byte order.
kvtest::Bytes HeaderBytes(const KvHeaderV3& header)
{
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&header);
    return kvtest::Bytes(raw, raw + sizeof header);
}

// A version-3 header with every field set to a value of its own.
KvHeaderV3 FullHeaderV3()
{
    // Value-initialising zeroes every field that is not set below, including the tail of
    // productName after the name.
    KvHeaderV3 header{};
    header.headerVersion = 3;
    header.contentOffset = 125;
    header.sensorType = 0x0143;
    // The fuse ID bytes A0..AF come back as lowercase hex in boot_data_header.sensor_fuse_id and
    // as uppercase hex in sensor_unique_id. The lens ID bytes 10..1F come back as lowercase hex in
    // lens_id.
    for (std::uint8_t i = 0; i < 16; ++i) {
        header.sensorFuseId[i] = static_cast<std::uint8_t>(0xA0 + i);
        header.lensId[i] = static_cast<std::uint8_t>(0x10 + i);
    }
    // The name is shorter than the buffer, so strncpy pads the rest with zeros. A name that filled
    // the buffer would have no terminator, which is why readers bound the name with strnlen.
    std::strncpy(header.productName, "DRO-AR0234", sizeof header.productName);
    header.fixChecksum = 0x1234;
    header.ztFwVersion[0] = 24;
    header.ztFwVersion[1] = 7;
    header.vendorFwVersion = 3;
    header.customNumber = 9;
    header.recordYear = 24;
    header.recordMonth = 7;
    header.recordDay = 15;
    header.recordHour = 13;
    header.recordMinute = 45;
    header.recordSecond = 59;
    header.mipiDatarate = 1500;
    // 70000 is above 65535, so the expected content_len of 70000 shows that the value is not cut
    // to 16 bits anywhere between the header and the JSON.
    header.contentLen = 70000;
    header.contentChecksum = 0xBEEF;
    header.totalChecksum = 0xCAFE;
    return header;
}

// The fixture uses the two-camera machine: index 0 is the UVC camera and index 1 is the maker's
// "DRO Simulated" camera at /dev/video1, as the tests below expect.
class KaveloInfo : public kavelotest::KaveloTestbed {
protected:
    KaveloInfo() : KaveloTestbed(Machine::TwoCameras, true) {}

    // The base SetUp must run first, since mcu() reaches into the simulated machine it builds. If
    // it skipped or failed fatally, the MCU is left alone. Everything programmed here is a
    // baseline that each test body or fault row may overwrite before running the command.
    void SetUp() override
    {
        KaveloTestbed::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The first test expects MCU type 1 to read back as "nxp".
        mcu().setMcuType(1);
        mcu().set(kIntrinsicsRegister, IntrinsicsBytes(1280, 720, {1000.5f, 999.25f, 640.125f, 360.0f, -0.25f,
                                                                   0.125f, -0.0625f, 0.001f, 0.1f}));
        mcu().setBootDataHeader(HeaderBytes(FullHeaderV3()));
    }

    kvtest::MakerMcuModel& mcu() { return *simulated->maker().mcu; }

    // kavelo info --json of a camera, checked as a document of the documented keys.
    rapidjson::Document infoJson(const std::string& camera)
    {
        // ASSERT_* can only be used in functions that return void, so this helper records plain
        // EXPECT_* failures. It returns a non-object document unchanged, and each caller's
        // ASSERT_TRUE(document.IsObject()) then stops the test.
        const auto result = kavelo({"info", "-c", camera, "--json"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_THAT(result.err, Not(HasSubstr("kavelo:")));
        rapidjson::Document document = Parse(result.out);
        if (!document.IsObject())
            return document;
        EXPECT_EQ(Keys(document), kInfoTopKeys);
        // Read fields and unavailable fields are merged into one set. insert returns false when a
        // field is already among the read ones. Equality with kInfoFieldKeys then requires each of
        // the ten documented fields to appear exactly once, either read or unavailable.
        std::set<std::string> fields = Keys(document["info"]);
        for (const auto& missing : Unavailable(document)) {
            EXPECT_FALSE(missing.second.empty()) << missing.first;
            EXPECT_TRUE(fields.insert(missing.first).second) << missing.first << " both read and unavailable";
        }
        EXPECT_EQ(fields, kInfoFieldKeys);
        return document;
    }
};

// The library's readings of the open camera `index` against the document's fields.
void ExpectTheLibrarysReadings(int index, const rapidjson::Document& document)
{
    // ASSERT_* is usable here because the function returns void. The camera is opened through the
    // library in this test process, independently of the command run before.
    auto camera = KvInitialCameraDevice(index);
    ASSERT_TRUE(camera);
    ASSERT_EQ(KvOpen(camera), 0);
    const rapidjson::Value& info = document["info"];
    const auto reasons = Unavailable(document);
    using TextRead = int (*)(std::shared_ptr<KvCamera>, std::string&);
    // For each of these readers, the library must either give non-empty text equal to the JSON
    // value or the field must be listed as unavailable. An empty string from the library therefore
    // counts as unavailable.
    const std::pair<const char*, TextRead> texts[] = {
        {"hardware_id", KvGetHardwareID},
        {"usb_firmware_version", KvGetUSBFirmwareVersion},
        {"qapu_firmware_version", KvGetQAPUFirmwareVersion},
        {"sensor_firmware_version", KvGetSensorFirmwareVersion},
        {"sensor_unique_id", KvGetSensorUniqueID},
    };
    for (const auto& [key, read] : texts) {
        SCOPED_TRACE(key);
        std::string text;
        if (read(camera, text) == 0 && !text.empty())
            EXPECT_EQ(Text(info[key]), text);
        else
            EXPECT_EQ(reasons.count(key), 1u);
    }
    // This is compared only when the library succeeds; otherwise infoJson has already required the
    // field to be listed as unavailable. TI maps to "ti", NXP to "nxp", and any other type to
    // "other".
    KV_MCU_TYPE type = KV_MCU_OTHER;
    if (KvGetMCUType(camera, type) == 0) {
        EXPECT_EQ(Text(info["mcu_type"]), type == KV_MCU_TI ? "ti" : type == KV_MCU_NXP ? "nxp" : "other");
    }
    int width = 0, height = 0;
    std::string format;
    if (KvGetSensorFormat(camera, width, height, format) == 0) {
        EXPECT_EQ(Keys(info["sensor_format"]), kSensorFormatKeys);
        EXPECT_EQ(info["sensor_format"]["width"].GetInt(), width);
        EXPECT_EQ(info["sensor_format"]["height"].GetInt(), height);
        EXPECT_EQ(Text(info["sensor_format"]["format"]), format);
    }
    // STANDBY maps to "standby"; every other mode is expected as "work".
    KV_SENSOR_MODE mode = WORK;
    if (KvGetSensorWorkMode(camera, mode) == 0) {
        EXPECT_EQ(Text(info["sensor_work_mode"]), mode == STANDBY ? "standby" : "work");
    }
    // Header fields are compared only for a version-3 header that the library reads successfully.
    // A version-2 header is covered by its own test.
    std::unique_ptr<KvHeaderV3> header;
    if (KvGetHeaderVersion(camera) == 3 && KvGetBootdataHeaderV3(camera, header) == 0) {
        // The header is packed: its fields are copied, not bound to references.
        const auto& h = info["boot_data_header"];
        EXPECT_EQ(Keys(h), kHeaderV3Keys);
        EXPECT_EQ(h["version"].GetInt(), static_cast<int>(header->headerVersion));
        EXPECT_EQ(h["sensor_type"].GetInt(), static_cast<int>(header->sensorType));
        // productName need not end in a zero byte, so strnlen stops at the buffer's size.
        EXPECT_EQ(Text(h["product_name"]),
                  std::string(header->productName, strnlen(header->productName, sizeof header->productName)));
        EXPECT_EQ(h["content_len"].GetUint(), static_cast<unsigned>(header->contentLen));
        EXPECT_EQ(h["total_checksum"].GetInt(), static_cast<int>(header->totalChecksum));
        EXPECT_EQ(h["vendor_fw_version"].GetInt(), static_cast<int>(header->vendorFwVersion));
    }
    // Each JSON number is narrowed back to float and must equal the library's float exactly. The
    // command's decimal text must therefore read back as the very same float.
    KvIntrinsics intrinsics;
    if (KvGetIntrinsics(camera, intrinsics) == 0) {
        const auto& in = info["intrinsics"];
        EXPECT_EQ(Keys(in), kIntrinsicsKeys);
        EXPECT_EQ(in["width"].GetInt(), intrinsics.w);
        EXPECT_EQ(in["height"].GetInt(), intrinsics.h);
        EXPECT_EQ(static_cast<float>(in["fx"].GetDouble()), intrinsics.fx);
        EXPECT_EQ(static_cast<float>(in["cy"].GetDouble()), intrinsics.cy);
        // This is asserted before indexing so that a shorter array stops the check instead of
        // reading past its end.
        ASSERT_EQ(in["coefficients"].Size(), 5u);
        for (rapidjson::SizeType i = 0; i < 5; ++i)
            EXPECT_EQ(static_cast<float>(in["coefficients"][i].GetDouble()), intrinsics.coeffs[i]) << i;
    }
    KvClose(camera);
}

// Camera "1" selects the maker's camera by index. The first half compares the document with the
// library, and the fixed figures after it tie both to what SetUp programmed.
TEST_F(KaveloInfo, TheMakersCameraGivesEveryFieldTheLibraryReads)
{
    const auto document = infoJson("1");
    ASSERT_TRUE(document.IsObject());
    EXPECT_EQ(Text(document["camera"]["name"]), "DRO Simulated");
    EXPECT_EQ(Text(document["camera"]["device_node"]), "/dev/video1");
    EXPECT_EQ(document["camera"]["index"].GetInt(), 1);
    ExpectTheLibrarysReadings(1, document);

    // The camera as built, in figures: what the library gives above is what the camera holds.
    const rapidjson::Value& info = document["info"];
    EXPECT_EQ(Text(info["hardware_id"]), "vid_2b03&pid_1234");
    EXPECT_EQ(Text(info["usb_firmware_version"]), "24.07.03.01");
    EXPECT_EQ(Text(info["qapu_firmware_version"]), "24.07.01.01");
    EXPECT_EQ(Text(info["sensor_firmware_version"]), "24.07.03.09");
    EXPECT_EQ(Text(info["mcu_type"]), "nxp");
    // These are the same bytes as sensorFuseId in FullHeaderV3 (A0..AF), here in uppercase hex.
    EXPECT_EQ(Text(info["sensor_unique_id"]), "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    EXPECT_EQ(Text(info["sensor_work_mode"]), "standby");
    EXPECT_EQ(info["sensor_format"]["width"].GetInt(), 640);
    EXPECT_EQ(info["sensor_format"]["height"].GetInt(), 480);
    const auto& header = info["boot_data_header"];
    EXPECT_EQ(header["version"].GetInt(), 3);
    EXPECT_EQ(header["content_offset"].GetInt(), 125);
    EXPECT_EQ(header["sensor_type"].GetInt(), 0x0143);
    EXPECT_EQ(Text(header["sensor_fuse_id"]), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    EXPECT_EQ(Text(header["lens_id"]), "101112131415161718191a1b1c1d1e1f");
    EXPECT_EQ(Text(header["product_name"]), "DRO-AR0234");
    EXPECT_EQ(header["fix_checksum"].GetInt(), 0x1234);
    ASSERT_EQ(header["zt_fw_version"].Size(), 2u);
    EXPECT_EQ(header["zt_fw_version"][0].GetInt(), 24);
    EXPECT_EQ(header["zt_fw_version"][1].GetInt(), 7);
    EXPECT_EQ(header["custom_number"].GetInt(), 9);
    EXPECT_EQ(header["record_year"].GetInt(), 24);
    EXPECT_EQ(header["record_second"].GetInt(), 59);
    EXPECT_EQ(header["mipi_datarate"].GetInt(), 1500);
    EXPECT_EQ(header["content_len"].GetInt(), 70000);
    EXPECT_EQ(header["content_checksum"].GetInt(), 0xBEEF);
    const auto& intrinsics = info["intrinsics"];
    EXPECT_EQ(intrinsics["width"].GetInt(), 1280);
    EXPECT_EQ(intrinsics["height"].GetInt(), 720);
    // 1000.5 and 640.125 are exact in float, so comparing the doubles exactly is sound.
    EXPECT_EQ(intrinsics["fx"].GetDouble(), 1000.5);
    EXPECT_EQ(intrinsics["cx"].GetDouble(), 640.125);
    EXPECT_EQ(Text(intrinsics["distortion_model"]), "radtan");
    // A float as the shortest decimal that reads back as it: 0.1, not 0.10000000149011612.
    EXPECT_EQ(intrinsics["coefficients"][4].GetDouble(), 0.1);
}

// Here the camera is picked by its name rather than its index. The text output starts with a FIELD
// heading line, then a camera line, and nested fields are indented by two spaces.
TEST_F(KaveloInfo, TheMakersCameraInTextOneLinePerFieldAndPart)
{
    const auto result = kavelo({"info", "-c", "DRO Simulated"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.err, Not(HasSubstr("kavelo:")));
    std::vector<std::string> lines;
    std::istringstream text(result.out);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 2u) << result.out;
    EXPECT_THAT(lines[0], StartsWith("FIELD"));
    EXPECT_THAT(lines[1], StartsWith("camera"));
    EXPECT_THAT(lines[1], HasSubstr("DRO Simulated (/dev/video1)"));
    const char* const expected[] = {"hardware_id",        "vid_2b03&pid_1234",
                                    "usb_firmware_version", "24.07.03.01",
                                    "mcu_type",           "nxp",
                                    "  product_name",     "DRO-AR0234",
                                    "  zt_fw_version",    "24 7",
                                    "  fx",               "1000.5",
                                    "  coefficients",     "-0.25 0.125 -0.0625 0.001 0.1",
                                    "  distortion_model", "radtan"};
    // expected holds label and value pairs, so i steps by two. For example, the line starting "
    // coefficients " must end in "-0.25 0.125 -0.0625 0.001 0.1".
    for (size_t i = 0; i < std::size(expected); i += 2) {
        SCOPED_TRACE(expected[i]);
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            // rfind(prefix, 0) == 0 is a starts-with test. The trailing space keeps a label from
            // matching a longer key that begins with it.
            return l.rfind(std::string(expected[i]) + " ", 0) == 0;
        });
        ASSERT_NE(line, lines.end()) << result.out;
        // The value must come after at least two spaces of column padding and must end the line,
        // as the next check requires.
        EXPECT_THAT(*line, HasSubstr(std::string("  ") + expected[i + 1]));
        EXPECT_EQ(line->substr(line->size() - std::strlen(expected[i + 1])), expected[i + 1]);
    }
    // On the maker's camera with SetUp's data, every field is read, so no line says unavailable.
    EXPECT_THAT(result.out, Not(HasSubstr("unavailable")));
}

TEST_F(KaveloInfo, TheUvcCameraListsTheMakersFieldsAsUnavailableWithoutAskingForThem)
{
    // Only hardware_id is read from the UVC camera. The other nine documented fields must all be
    // unavailable with the same reason.
    const auto document = infoJson("0");
    ASSERT_TRUE(document.IsObject());
    EXPECT_EQ(Keys(document["info"]), std::set<std::string>{"hardware_id"});
    EXPECT_EQ(Text(document["info"]["hardware_id"]), "vid_046d&pid_0825");
    const auto reasons = Unavailable(document);
    EXPECT_EQ(reasons.size(), kInfoFieldKeys.size() - 1);
    for (const auto& [field, reason] : reasons)
        EXPECT_EQ(reason, "not one of the maker's cameras") << field;
    // The library's in-process readings must agree with this document, so each field it cannot
    // give must be listed as unavailable.
    ExpectTheLibrarysReadings(0, document);

    const auto text = kavelo({"info", "-c", "0"});
    EXPECT_EQ(text.status, 0);
    // In text mode, an unavailable field still gets its own line, with the reason after the label.
    EXPECT_THAT(text.out, HasSubstr("intrinsics "));
    EXPECT_THAT(text.out, HasSubstr("unavailable: not one of the maker's cameras\n"));
    // The library was not asked, so it refused nothing on standard error.
    EXPECT_THAT(text.err, Not(HasSubstr("Cannot Support")));
}

// A field the camera cannot give is unavailable with the library's reason; the others stay.
struct FaultRow {
    const char* name;
    std::function<void(kvtest::MakerMcuModel&)> fault;
    std::map<std::string, std::string> reasons;  // every field unavailable, and what its reason holds
};

// GoogleTest uses this to print the row by name in failure messages instead of dumping its bytes.
void PrintTo(const FaultRow& row, std::ostream* out)
{
    *out << row.name;
}

class KaveloInfoFault : public KaveloInfo, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(KaveloInfoFault, TheFieldIsUnavailableWithItsReasonAndTheCommandDone)
{
    // The fault is applied after SetUp's baseline and before the command runs, so it replaces or
    // blocks exactly one part of the MCU's data.
    GetParam().fault(mcu());
    const auto document = infoJson("1");
    ASSERT_TRUE(document.IsObject());
    const auto reasons = Unavailable(document);
    std::set<std::string> missing, expected;
    for (const auto& entry : reasons)
        missing.insert(entry.first);
    for (const auto& [field, reason] : GetParam().reasons) {
        expected.insert(field);
        // A field that is not listed is compared as "", which no non-empty reason substring
        // matches, so the failure names the field.
        EXPECT_THAT(reasons.count(field) ? reasons.at(field) : "", HasSubstr(reason)) << field;
    }
    EXPECT_EQ(missing, expected);
    // qapu_firmware_version is faulted by no row, so it shows that the fields around a failing one
    // are still given.
    EXPECT_TRUE(document["info"].HasMember("qapu_firmware_version"));
    ExpectTheLibrarysReadings(1, document);
}

// The name generator turns each row's name into its test name, so names must be unique and usable
// as identifiers.
INSTANTIATE_TEST_SUITE_P(
    Rows, KaveloInfoFault,
    ::testing::Values(
        FaultRow{"CalibrationUnreadable", [](kvtest::MakerMcuModel& m) { m.refuseReadsAt(kIntrinsicsRegister); },
                 {{"intrinsics", "Failed to read resolution information"}}},
        FaultRow{"CalibrationNotANumber",
                 [](kvtest::MakerMcuModel& m) {
                     // The bytes are still readable; only the values are bad, with NaN in the
                     // first float, so the reason is about invalid data rather than a failed read.
                     const float nan = std::numeric_limits<float>::quiet_NaN();
                     m.set(kIntrinsicsRegister, IntrinsicsBytes(640, 480, {nan, 1, 1, 1, 0, 0, 0, 0, 0}));
                 },
                 {{"intrinsics", "Invalid intrinsics calibration data"}}},
        FaultRow{"McuTypeUnreadable", [](kvtest::MakerMcuModel& m) { m.refuseReadsAt(kMcuTypeRegister); },
                 {{"mcu_type", "the library"}}},
        FaultRow{"HeaderMemoryErased",
                 [](kvtest::MakerMcuModel& m) { m.setBootDataHeader(kvtest::Bytes(sizeof(KvHeaderV3), 0xFF)); },
                 // Without a programmed header the sensor's unique ID is asked of the sensor, which
                 // the simulated board does not have.
                 {{"boot_data_header", "version 255"},
                  {"sensor_firmware_version", "version 255"},
                  {"sensor_unique_id", "the library"}}},
        FaultRow{"HeaderUnreadable", [](kvtest::MakerMcuModel& m) { m.refuseReadsAt(kHeaderAddress); },
                 {{"boot_data_header", "the library"},
                  {"sensor_firmware_version", "the library"},
                  {"sensor_unique_id", "the library"}}}),
    [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

TEST_F(KaveloInfo, AVersion2HeaderShowsTheFieldsOfItsOwnLayout)
{
    // This replaces SetUp's version-3 header for this test only.
    kvtest::Bytes header = kvtest::bootDataHeaderV2("DRO-AR0234");
    header[67] = 5;    // product version
    header[132] = 2;   // minor
    header[133] = 11;  // patch
    mcu().setBootDataHeader(header);
    const auto document = infoJson("1");
    ASSERT_TRUE(document.IsObject());
    const auto& read = document["info"]["boot_data_header"];
    EXPECT_EQ(Keys(read), kHeaderV2Keys);
    EXPECT_EQ(read["version"].GetInt(), 2);
    EXPECT_EQ(Text(read["product_name"]), "DRO-AR0234");
    EXPECT_EQ(read["product_version"].GetInt(), 5);
    EXPECT_EQ(read["version_minor"].GetInt(), 2);
    EXPECT_EQ(read["version_patch"].GetInt(), 11);
    // The expected firmware version is the three bytes set above, each written as two digits.
    EXPECT_EQ(Text(document["info"]["sensor_firmware_version"]), "05.02.11");
    ExpectTheLibrarysReadings(1, document);
}

// Bytes of the camera that no JSON document or terminal should take: control characters and
// broken UTF-8 in the product name.
TEST_F(KaveloInfo, TheCamerasBytesReachNeitherJsonNorTheTerminalUnchecked)
{
    KvHeaderV3 header = FullHeaderV3();
    // The 11 bytes overwrite the 10-character name and its first padding zero. The rest of the
    // buffer stays zero from FullHeaderV3, so the name ends after X. The escape byte and each byte
    // of broken UTF-8 become '?', while the quote is kept.
    std::memcpy(header.productName, "DRO\x1b[2J\xff\xfe\"X", 11);
    mcu().setBootDataHeader(HeaderBytes(header));

    const auto document = infoJson("1");
    ASSERT_TRUE(document.IsObject());
    EXPECT_EQ(Text(document["info"]["boot_data_header"]["product_name"]), "DRO?[2J??\"X");

    const auto text = kavelo({"info", "-c", "1"});
    EXPECT_EQ(text.status, 0) << text.err;
    // No escape byte may reach the terminal, while the sanitised name is still shown.
    EXPECT_THAT(text.out, Not(HasSubstr("\x1b")));
    EXPECT_THAT(text.out, HasSubstr("DRO?[2J??\"X"));
}

TEST_F(KaveloInfo, ACameraThatDoesNotMatchIsStatus3InJsonToo)
{
    // Only indexes 0 and 1 exist, so "7" matches no camera. Even with --json, the command exits
    // with status 3 and writes an error object on standard output besides the message on standard
    // error.
    const auto result = kavelo({"info", "-c", "7", "--json"});
    EXPECT_EQ(result.status, 3);
    EXPECT_THAT(result.err, StartsWith("kavelo: no camera matches"));
    const auto document = Parse(result.out);
    ASSERT_TRUE(document.IsObject());
    EXPECT_EQ(document["error"]["exit"].GetInt(), 3);
}

TEST(KaveloInfoDocs, EveryInfoKeyIsDocumented)
{
    // Every key set above is passed here, so a key added to any of them must also appear in the
    // documentation for this test to pass.
    const auto undocumented =
        kavelotest::UndocumentedKeys({&kInfoTopKeys, &kInfoFieldKeys, &kUnavailableKeys, &kHeaderV3Keys, &kHeaderV2Keys, &kSensorFormatKeys, &kIntrinsicsKeys});
    EXPECT_THAT(undocumented, ::testing::IsEmpty());
}

}  // namespace kavelo_info
}  // namespace

namespace {
namespace kavelo_info {

// Each camera object finds its node's sysfs folder in the process (libudev): a command starts no
// udevadm however many camera objects it makes.
TEST_F(KaveloInfo, StartsNoProcessToFindTheCamerasFolders)
{
    // The fake udevadm records each run with empty output. Zero recorded calls after one info
    // command, which builds several camera objects, is the condition the comment above describes.
    kvtest::FakeCommand udevadm("udevadm", "");
    const auto result = kavelo({"info", "-c", "1"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(udevadm.calls().size(), 0u);
}

}  // namespace kavelo_info
}  // namespace
