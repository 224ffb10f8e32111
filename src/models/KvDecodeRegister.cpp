/*
 * Decodes a dump of 16-bit camera registers into a JSON camera profile. GetSeriesFromProductName
 * picks a series from a product name, TableSetForSeries gives that series' named-field tables, and
 * BuildRegisterIndex groups their fields by start address. DecodeToJson reads the dump's records
 * into the shared values map, walks the index in address order and hands each field to
 * ExtractRegisterValue. That routes calculated properties, header fields and plain or mode fields
 * to their own converters, and AddOSPSchema then appends the fixed profile members. Text copies
 * strings through the allocator member, which DecodeToJson sets from the document, so
 * text-producing converters rely on that call having run.
 */
#include "models/KvDecodeRegister.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <set>
#include <tuple>

#include "foundation/KvLogger.h"
#include "foundation/KvReadConfig.h"
#include "base/Utf8Text.h"
#include "models/KvFixedPoint.h"
#include "models/KvModeMaps.h"
#include "models/KvQAPORegister.h"
#include "models/KvQAPURegister.h"

namespace {

// Section name of the header table; its fields are decoded byte by byte in DecodeHeader and
// counted in bytes by RegistersOf.
constexpr const char* kHeaderSection = "ISPHeader";
// A field with this name is placed at the top level of the document rather than inside its table's
// section.
constexpr const char* kMipiFreq = "MIPIFreq";
constexpr const char* kFlickMode = "FlickMode";
constexpr const char* kProductsKey = "products";
// Highest bit of a 16-bit register; FieldOfRegister clamps a row's msb to it.
constexpr unsigned kRegisterTopBit = 15;

// The mode map of each mode field; a code's position is the mode index.
const std::array<std::pair<const char*, KvModeMap>, 4> kModeMaps = {{
    {"ExposureMode", AE_MODE_MAP},
    {"WhiteBalanceMode", AWB_MODE_MAP},
    {"SpecialEffectMode", EFFECT_MODE_MAP},
    {"FlickMode", FLICK_MODE_MAP},
}};

// Fields turned into tenths by CalculateProperties; each reads only the one register at its
// address, and every name here has a codec in kCalculatedFormats.
const std::set<std::string> kCalculatedProperties = {"BacklightCompensation", "Brightness", "Contrast", "Denoise",
                                                     "Gamma", "Saturation", "Sharpness", "Zoom", "Pan", "Tilt"};
// Header fields returned as strings; their byte count is the row's width divided by 8.
const std::set<std::string> kHeaderByteArrays = {"SensorFuseID", "ProductName", "LensID", "ZTFWVersion"};
// Two-byte header fields that straddle two registers: the low byte of the row's address and the
// high byte of the next word.
const std::set<std::string> kHeader16BitFields = {"ContentOffset", "SensorType",   "FixChecksum",     "VendorFWVersion",
                                                  "CustomNumber",  "MIPIDataRate", "ContentChecksum", "TotalChecksum"};
// Of the two-byte header fields, these are shown as hex text instead of a number.
const std::set<std::string> kHeaderChecksums = {"FixChecksum", "ContentChecksum", "TotalChecksum"};

// Members of the UVCProfiles object that AddOSPSchema writes, each with the value 0.
const std::array<const char*, 15> kUvcProfileMembers = {
    "ExposureTime", "ExposureGain", "ExposureMode", "WhiteBalanceMode", "WhiteBalanceTemperature",
    "Brightness",   "Contrast",     "Hue",          "Gamma",            "Saturation",
    "Sharpness",    "Zoom",         "Pan",          "Tilt",             "BacklightCompensation"};

// Fixed-point codec of each calculated property: the MCU's registers hold the value plus an
// offset, the ISP's register of the same property holds the value itself. Each codec reads a word
// as the camera's own getter does: the MCU's contrast (contrast + 5, 0 to 10) has an unsigned
// integer part.
struct CalculatedFormat {
    const char* name;
    KvFixedPoint mcu;
    // Address at which the ISP codec is used; the rows with 0 here have the same codec for MCU and
    // ISP.
    uint16_t ispRegister;
    KvFixedPoint isp;
};
// Looked up by name in CalculateProperties, so the order of the rows does not matter.
const std::array<CalculatedFormat, 10> kCalculatedFormats = {{
    {"BacklightCompensation", KvFixedPoint::S8_8(15).WithLargestPositive(128), 0x501A,
     KvFixedPoint::S8_8().WithLargestPositive(15)},
    {"Brightness", KvFixedPoint::S4_12(1), 0x7000, KvFixedPoint::S4_12()},
    {"Contrast", KvFixedPoint::S4_12(5).WithLargestPositive(15), 0x7002, KvFixedPoint::S4_12()},
    {"Saturation", KvFixedPoint::S4_12(), 0, KvFixedPoint::S4_12()},
    {"Gamma", KvFixedPoint::S4_12(), 0, KvFixedPoint::S4_12()},
    {"Denoise", KvFixedPoint::S4_12(2), 0x700C, KvFixedPoint::S4_12()},
    {"Sharpness", KvFixedPoint::S4_12(2), 0x7010, KvFixedPoint::S4_12()},
    {"Zoom", KvFixedPoint::U8_8(), 0, KvFixedPoint::U8_8()},
    {"Pan", KvFixedPoint::U8_8(), 0, KvFixedPoint::U8_8()},
    {"Tilt", KvFixedPoint::U8_8(), 0, KvFixedPoint::U8_8()},
}};

// Byte lengths of BuildDate, ContentLength and a two-byte header field, used both to read the
// bytes and, in RegistersOf, to count the registers they span.
constexpr std::size_t kDateBytes = 6;
constexpr std::size_t kLengthBytes = 4;
constexpr std::size_t kWordBytes = 2;

// Number of 16-bit registers a bit field covers.
uint32_t RegisterCount(const KvDecodeRegister::KvRegisterMatch& match)
{
    // The field fits at or below its msb in the first word. Otherwise each further 16 bits adds a
    // word: msb 15 with 32 bits gives 1 + (32 - 16) / 16 = 2 registers.
    if (static_cast<uint32_t>(match.msb) + 1 >= match.bits)
        return 1;
    return 1 + (match.bits - match.msb - 1) / 16;
}

uint64_t LowBits(uint64_t value, uint32_t bits)
{
    // A width of 64 or more keeps the whole value, avoiding a shift by the full width of the type.
    return bits >= 64 ? value : value & ((uint64_t{1} << bits) - 1);
}

std::string Hex(const std::vector<uint8_t>& bytes)
{
    // Lower-case hex, two digits per byte, no separator: bytes 0x0a and 0xff give "0aff".
    std::string text;
    char digits[3];
    for (uint8_t byte : bytes) {
        std::snprintf(digits, sizeof(digits), "%02x", byte);
        text += digits;
    }
    return text;
}

std::string TwoDigits(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof(text), "%02u", value);
    return text;
}

rapidjson::Value Unsigned(uint64_t value)
{
    rapidjson::Value json;
    // The 64-bit setter is used only above the 32-bit range, so smaller values stay plain unsigned
    // JSON numbers.
    if (value > UINT32_MAX)
        json.SetUint64(value);
    else
        json.SetUint(static_cast<unsigned>(value));
    return json;
}

} // namespace

std::string KvDecodeRegister::GetSeriesFromProductName(std::string name) const
{
    KvReadConfig reader;
    // The config is read anew on every call; when the file is not found the series is empty.
    const std::string path = reader.CheckConfigFile(reader.GetConfigPath("KvConfig"));
    if (path.empty())
        return {};
    ConfigMap config;
    std::vector<std::string> sections;
    reader.ReadConfigFile(path, config, &sections);
    // Sections are tried in file order and the first section with an entry contained in the name
    // wins, so an entry that is part of a longer product's name also matches that product.
    for (const std::string& section : sections) {
        const auto keys = config.find(section);
        if (keys == config.end())
            continue;
        const auto products = keys->second.find(kProductsKey);
        if (products == keys->second.end())
            continue;
        for (const std::string& product : products->second) {
            // An empty entry (a stray comma) names no product.
            if (!product.empty() && name.find(product) != std::string::npos)
                return section;
        }
    }
    return {};
}

KvDecodeRegister::TableSet KvDecodeRegister::QapoTableSet()
{
    return {{"CameraProfile", &KvQAPORegister::CameraProfile},
            {"ISPProfiles", &KvQAPORegister::ISPCtrl},
            {kHeaderSection, &KvQAPORegister::ISPHeader}};
}

KvDecodeRegister::TableSet KvDecodeRegister::TableSetForSeries(const std::string& series)
{
    // QAPU, QAPE, DRO and DRU share the QAPU tables, DRA uses the QAPO tables, and any other
    // series gets an empty set, which builds an empty index.
    if (series == "QAPU" || series == "QAPE" || series == "DRO" || series == "DRU") {
        return {{"CameraInfo", &KvQAPURegister::CameraInfo},
                {"CameraProfile", &KvQAPURegister::CameraProfile},
                {"ISPProfiles", &KvQAPURegister::ISPCtrl},
                {kHeaderSection, &KvQAPURegister::ISPHeader}};
    }
    if (series == "DRA")
        return QapoTableSet();
    return {};
}

void KvDecodeRegister::BuildRegisterIndex(RegisterIndex& index, const TableSet& tableSet)
{
    for (const auto& [section, table] : tableSet) {
        // Rows are copied and sorted by address, then higher msb, then name, because unordered_map
        // gives no iteration order; appending per address keeps earlier tables of the set first at
        // a shared address.
        std::vector<std::pair<std::string, KvRegisterInfo>> rows(table->begin(), table->end());
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return std::make_tuple(a.second.address, -static_cast<int>(a.second.msb), a.first) <
                   std::make_tuple(b.second.address, -static_cast<int>(b.second.msb), b.first);
        });
        for (const auto& [name, info] : rows)
            index[info.address].push_back({section, name, info.msb, info.width});
    }
}

KvDecodeRegister::ValueMap KvDecodeRegister::DecodeConfig(std::istream& stream)
{
    std::array<char, 2> address{};
    std::array<char, 2> value{};
    // A trailing record shorter than 4 bytes fails a read and ends the loop.
    while (stream.read(address.data(), address.size()) && stream.read(value.data(), value.size())) {
        // The address is little-endian and the value big-endian: bytes 00 70 12 34 set register
        // 0x7000 to 0x1234.
        const auto reg = static_cast<uint16_t>(static_cast<uint8_t>(address[0]) | static_cast<uint8_t>(address[1]) << 8);
        // Stored in the member map the decoders read; the map is also returned by value.
        values[reg] = static_cast<uint16_t>(static_cast<uint8_t>(value[0]) << 8 | static_cast<uint8_t>(value[1]));
    }
    return values;
}

void KvDecodeRegister::DecodeToJson(rapidjson::Document& document, std::istream& stream, const RegisterIndex& index)
{
    // SetObject drops any previous members; the allocator kept here is the one Text copies strings
    // into.
    document.SetObject();
    allocator = &document.GetAllocator();
    DecodeConfig(stream);

    std::string missing;
    for (const auto& [key, matches] : index) {
        const auto address = static_cast<uint16_t>(key);
        for (const KvRegisterMatch& match : matches) {
            auto section = document.FindMember(match.tableName.c_str());
            // A section is created at its first field even if that field is then skipped as
            // missing, so a section can come out empty.
            if (section == document.MemberEnd()) {
                document.AddMember(Text(match.tableName), rapidjson::Value(rapidjson::kObjectType), *allocator);
                // AddMember appends, so the new section is the last member.
                section = document.MemberEnd() - 1;
            }
            // A field lacking any of its registers is named in the single warning below instead of
            // being read as 0 by Reg.
            if (!HasRegistersFor(address, match)) {
                missing += (missing.empty() ? "" : ", ") + match.tableName + "." + match.registerName;
                continue;
            }
            rapidjson::Value value = ExtractRegisterValue(address, match);
            // MIPIFreq goes to the document's top level instead of its table's section.
            if (match.registerName == kMipiFreq)
                document.AddMember(rapidjson::StringRef(kMipiFreq), value, *allocator);
            else
                section->value.AddMember(Text(match.registerName), value, *allocator);
        }
    }
    if (!missing.empty())
        KvLogger::warn("[{}][{}] Registers missing from the dump, fields left out: {}", "DecodeToJson", __LINE__,
                       missing);
    // Runs after the fields, so the fixed members follow the decoded sections.
    AddOSPSchema(document);
}

void KvDecodeRegister::AddOSPSchema(rapidjson::Document& document)
{
    Allocator& pool = document.GetAllocator();
    rapidjson::Value uvc(rapidjson::kObjectType);
    for (const char* member : kUvcProfileMembers)
        uvc.AddMember(rapidjson::StringRef(member), 0, pool);
    document.AddMember("UVCProfiles", uvc, pool);
    document.AddMember("ProfileName", "SensorConfig", pool);
    // The stored product name is cut at its first NUL, or kept whole when there is none, and
    // converted to UTF-8 before being copied into the document.
    const std::string name = ToUtf8(productName.substr(0, productName.find('\0')));
    document.AddMember("ProductName", rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), pool),
                       pool);
    // GenerateDate and ProfileVersion are written as empty strings.
    document.AddMember("GenerateDate", "", pool);
    document.AddMember("ControlMode", "ISP", pool);
    document.AddMember("ProfileVersion", "", pool);
}

rapidjson::Value KvDecodeRegister::ExtractRegisterValue(const uint16_t& address, const KvRegisterMatch& match)
{
    // Calculated properties are tested before the header section, so one of their names in the
    // header table would still be decoded as a calculated value.
    if (kCalculatedProperties.count(match.registerName))
        return CalculateProperties(address, match);
    if (match.tableName == kHeaderSection)
        return DecodeHeader(address, match);

    const uint32_t count = RegisterCount(match);
    uint64_t raw = 0;
    if (match.registerName == kFlickMode) {
        // The flicker codes (0x3201, 0x3C01) fill the register word; the camera reads the mode from
        // the whole word, whatever width the table row gives the field.
        raw = Reg(address);
    } else if (count == 1) {
        raw = FieldOfRegister(address, match);
    } else {
        // Words two addresses apart are joined first word highest, then cut to the width: 0xABCD
        // at 0x1000 and 0x1234 at 0x1002 with 32 bits give 0xABCD1234; with msb 7 and 24 bits the
        // mask keeps 0xCD1234.
        for (uint32_t k = 0; k < count; ++k)
            raw = (raw << 16) | Reg(address + 2 * k);
        raw = LowBits(raw, match.bits);
    }
    // Mode fields become their index in the mode map; other fields pass through unchanged.
    raw = ConvertModeValue(match.registerName, raw);
    if (match.registerName == "PixelFormat")
        return Text(raw == 0x50 ? "UYVY" : raw == 1 ? "MJPG" : "NONE");
    return Unsigned(raw);
}

rapidjson::Value KvDecodeRegister::CalculateProperties(const uint16_t& address, const KvRegisterMatch& match)
{
    // Only the one register word is read, matching the single register RegistersOf counts for
    // these properties.
    const auto v = static_cast<uint16_t>(FieldOfRegister(address, match));
    double x = 0;
    for (const CalculatedFormat& format : kCalculatedFormats) {
        if (match.registerName == format.name)
            x = (address == format.ispRegister ? format.isp : format.mcu).Decode(v);
    }
    // Rounded to hundredths, then tenths truncated toward zero: a decoded 1.256 rounds to 1.26,
    // times 10 is 12.6, stored as 12.
    const double rounded = std::round(x * 100.0) / 100.0;
    return rapidjson::Value(static_cast<int32_t>(rounded * 10.0));
}

uint64_t KvDecodeRegister::ConvertModeValue(std::string name, uint64_t raw)
{
    // Values wider than 16 bits can't be mode codes and are returned unchanged.
    if (raw > UINT16_MAX)
        return raw;
    for (const auto& [field, map] : kModeMaps) {
        if (name != field)
            continue;
        // A code at position 2 of its map becomes 2; a code absent from the map is kept as the raw
        // value.
        const int index = map.IndexOf(static_cast<uint16_t>(raw));
        return index < 0 ? raw : static_cast<uint64_t>(index);
    }
    // Names without a mode map pass through.
    return raw;
}

rapidjson::Value KvDecodeRegister::DecodeHeader(const uint16_t& address, const KvRegisterMatch& match)
{
    const std::string& name = match.registerName;
    if (kHeaderByteArrays.count(name))
        return ConvertHeaderArray(address, match);
    if (kHeader16BitFields.count(name))
        return ConvertCrossRegHeader(address, match);
    if (name == "BuildDate") {
        const std::vector<uint8_t> b = HeaderBytes(address, kDateBytes);
        // Six bytes, each as two decimal digits, joined as b0-b1-b2 b3:b4:b5; a byte above 99
        // prints three digits.
        return Text(TwoDigits(b[0]) + "-" + TwoDigits(b[1]) + "-" + TwoDigits(b[2]) + " " + TwoDigits(b[3]) + ":" +
                    TwoDigits(b[4]) + ":" + TwoDigits(b[5]));
    }
    if (name == "ContentLength") {
        const std::vector<uint8_t> b = HeaderBytes(address, kLengthBytes);
        // Four bytes, little-endian: 78 56 34 12 give 0x12345678.
        return Unsigned(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
    }
    if (name == "ProfileCheck") {
        // The byte the row names: the high byte of the MCU's profile register, the low byte of the
        // EEPROM word behind the header's last checksum byte.
        const auto byte = static_cast<uint8_t>(FieldOfRegister(address, match));
        return Text("0x" + Hex({byte}));
    }
    // Any other header field is the high byte of its register.
    return Unsigned(Hi(address));
}

rapidjson::Value KvDecodeRegister::ConvertCrossRegHeader(const uint16_t& address, const KvRegisterMatch& match)
{
    const std::vector<uint8_t> b = HeaderBytes(address, kWordBytes);
    if (kHeaderChecksums.count(match.registerName))
        return Text("0x" + Hex({b[1], b[0]}));
    return Unsigned(uint32_t{b[0]} | uint32_t{b[1]} << 8);
}

rapidjson::Value KvDecodeRegister::ConvertHeaderArray(const uint16_t& address, const KvRegisterMatch& match)
{
    // Width in bits divided by 8 gives the byte count; bits past the last whole byte are dropped.
    const std::vector<uint8_t> bytes = HeaderBytes(address, match.bits / 8);
    if (match.registerName == "ZTFWVersion") {
        if (bytes.size() < 2)
            return Text("");
        // The first two bytes in decimal as major.minor, so 1 and 12 give "1.12"; further bytes
        // are ignored.
        return Text(std::to_string(bytes[0]) + "." + std::to_string(bytes[1]));
    }
    if (match.registerName == "SensorFuseID")
        return Text(Hex(bytes));
    // The board's bytes are not always text (an erased header reads 0xFF): what is no UTF-8
    // becomes U+FFFD, so the document still loads as a camera profile.
    const auto end = std::find(bytes.begin(), bytes.end(), 0);
    return Text(ToUtf8(std::string(bytes.begin(), end)));
}

bool KvDecodeRegister::HasRegistersFor(const uint16_t& address, const KvRegisterMatch& match) const
{
    // Checks the same register list the converters read, so a field passing here never falls back
    // to Reg's 0 for an absent register.
    for (uint16_t reg : RegistersOf(address, match)) {
        if (values.find(reg) == values.end())
            return false;
    }
    return true;
}

std::vector<uint16_t> KvDecodeRegister::RegistersOf(uint16_t address, const KvRegisterMatch& match) const
{
    std::size_t headerBytes = 0;
    const std::string& name = match.registerName;
    uint32_t count = RegisterCount(match);
    // A calculated property counts one word whatever its width, as CalculateProperties reads only
    // that word.
    if (kCalculatedProperties.count(name)) {
        count = 1;
    } else if (match.tableName == kHeaderSection) {
        if (kHeaderByteArrays.count(name))
            headerBytes = match.bits / 8;
        else if (kHeader16BitFields.count(name))
            headerBytes = kWordBytes;
        else if (name == "BuildDate")
            headerBytes = kDateBytes;
        else if (name == "ContentLength")
            headerBytes = kLengthBytes;
        // A field that starts in the low byte ends in the register holding its last byte.
        count = headerBytes == 0 ? 1 : static_cast<uint32_t>(headerBytes / 2 + 1);
    }
    std::vector<uint16_t> registers;
    for (uint32_t k = 0; k < count; ++k)
        registers.push_back(static_cast<uint16_t>(address + 2 * k));
    return registers;
}

uint16_t KvDecodeRegister::Reg(uint32_t address) const
{
    const auto found = values.find(static_cast<uint16_t>(address));
    // A register absent from the dump reads as 0.
    return found == values.end() ? 0 : found->second;
}

uint64_t KvDecodeRegister::FieldOfRegister(uint16_t address, const KvRegisterMatch& match) const
{
    // A row whose top bit lies past bit 15 is read from bit 15 down: the QAPO gain row names bit 16,
    // while the camera keeps the gain in its register's high byte.
    const int top = std::min<int>(match.msb, kRegisterTopBit);
    // The shift brings the field's lowest bit to bit 0: msb 16 with 8 bits clamps to 15 and shifts
    // by 8, giving the high byte; msb 7 with 4 bits shifts by 4, giving bits 7 to 4; a field wider
    // than its top bit is not shifted.
    const int shift = std::max<int>(0, top - static_cast<int>(match.bits) + 1);
    return LowBits(Reg(address) >> shift, match.bits);
}

std::vector<uint8_t> KvDecodeRegister::HeaderBytes(uint16_t address, std::size_t count) const
{
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) {
        // Byte i is position i + 1 counted from the high byte of `address`.
        const std::size_t position = i + 1;
        // Odd positions take the low byte and even ones the high byte of the word position / 2
        // words on: bytes 0, 1, 2 come from Lo(A), Hi(A+2), Lo(A+2).
        const uint32_t reg = address + 2 * static_cast<uint32_t>(position / 2);
        bytes.push_back(position % 2 == 0 ? Hi(reg) : Lo(reg));
    }
    return bytes;
}

rapidjson::Value KvDecodeRegister::Text(const std::string& text)
{
    // Copies the text into the document's pool through the allocator member, which must already be
    // set, as DecodeToJson does.
    return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), *allocator);
}
