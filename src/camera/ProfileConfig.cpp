/*
 * Loads camera-profile JSON texts and applies them to the bound camera. LoadProfileConfig reads
 * the text with a streaming reader that refuses deep nesting and names or texts that are not
 * UTF-8. It then checks the result against the built-in schema and replaces the held document only
 * when both steps pass. ActivateProfileStreaming matches the profile's width, height and pixel
 * format against the camera's format list. ActivateProfileImageProcessing writes each member of
 * the UVC or ISP section through the camera's setters, mapping member names to properties through
 * two lookup tables. Both activate calls fail until a document has been loaded.
 */
#include "camera/ProfileConfig.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/schema.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/stringbuffer.h>

#include "camera/KvKaveloCamera.h"
#include "foundation/KvLogger.h"
#include "base/Utf8Text.h"

namespace {

// The camera-profile schema (JSON Schema draft 04): member types and required members only.
constexpr const char kProfileSchema[] = R"({
  "$schema": "http://json-schema.org/draft-04/schema#",
  "type": "object",
  "properties": {
    "CameraProfile": {
      "type": "object",
      "properties": {
        "Framerate": {"type": "integer"},
        "Height": {"type": "integer"},
        "PixelFormat": {"type": "string"},
        "Width": {"type": "integer"},
        "Throughput": {"type": "integer"}
      },
      "required": ["Framerate", "Height", "PixelFormat", "Width"]
    },
    "ControlMode": {"type": "string"},
    "GenerateDate": {"type": "string"},
    "ISPProfiles": {
      "type": "object",
      "properties": {
        "ExposureGain": {"type": "integer"},
        "ExposureMode": {"type": "integer"},
        "ExposureTime": {"type": "integer"},
        "ExposureMinTime": {"type": "integer"},
        "ExposureMaxTime": {"type": "integer"},
        "WhiteBalanceMode": {"type": "integer"},
        "WhiteBalanceTemperature": {"type": "integer"},
        "BacklightCompensation": {"type": "integer"},
        "Brightness": {"type": "integer"},
        "JpegQual": {"type": "integer"},
        "Contrast": {"type": "integer"},
        "Denoise": {"type": "integer"},
        "SpecialEffectMode": {"type": "integer"},
        "FlipMode": {"type": "integer"},
        "FlickMode": {"type": "integer"},
        "Gamma": {"type": "integer"},
        "Saturation": {"type": "integer"},
        "Sharpness": {"type": "integer"},
        "Zoom": {"type": "integer"},
        "Pan": {"type": "integer"},
        "Tilt": {"type": "integer"},
        "MaxFPS": {"type": "integer"},
        "eHDRMode": {"type": "integer"},
        "eHDRExposureMinNumber": {"type": "integer"},
        "eHDRExposureMaxNumber": {"type": "integer"},
        "eHDRRatioMin": {"type": "integer"},
        "eHDRRatioMax": {"type": "integer"}
      },
      "required": ["ExposureGain", "ExposureMode", "ExposureTime", "ExposureMinTime", "ExposureMaxTime",
                   "WhiteBalanceMode", "WhiteBalanceTemperature", "BacklightCompensation", "Brightness",
                   "JpegQual", "Contrast", "Denoise", "SpecialEffectMode", "FlipMode", "FlickMode", "Gamma",
                   "Saturation", "Sharpness", "Zoom", "Pan", "Tilt"]
    },
    "ProductName": {"type": "string"},
    "ProfileName": {"type": "string"},
    "SerialNumber": {"type": "string"},
    "UID": {"type": "string"},
    "ProfileVersion": {"type": "string"},
    "UVCProfiles": {
      "type": "object",
      "properties": {
        "WhiteBalanceTemperature": {"type": "integer"},
        "WhiteBalanceMode": {"type": "integer"},
        "Brightness": {"type": "integer"},
        "Contrast": {"type": "integer"},
        "ExposureMode": {"type": "integer"},
        "ExposureTime": {"type": "integer"},
        "ExposureGain": {"type": "integer"},
        "Gamma": {"type": "integer"},
        "Saturation": {"type": "integer"},
        "Sharpness": {"type": "integer"},
        "Zoom": {"type": "integer"},
        "Pan": {"type": "integer"},
        "Tilt": {"type": "integer"},
        "BacklightCompensation": {"type": "integer"}
      },
      "required": ["WhiteBalanceMode", "WhiteBalanceTemperature", "Brightness", "Contrast", "ExposureMode",
                   "ExposureTime", "ExposureGain", "Gamma", "Saturation", "Sharpness", "Pan", "Tilt", "Zoom",
                   "BacklightCompensation"]
    }
  },
  "required": ["CameraProfile", "ControlMode", "GenerateDate", "ISPProfiles", "ProductName", "ProfileName",
               "UVCProfiles", "ProfileVersion"]
})";

// Strict JSON without recursion: a deeply nested text cannot exhaust the stack.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag;

// MaxFPS is sent as one byte, so values above this are refused, and values of 0 or less are
// ignored.
constexpr int kMaxFPSLimit = 255;

// One row of a name-to-property lookup table.
struct NamedProperty {
    const char* name;
    int property;
};

// ISP member names and their properties. MaxFPS has no row because ApplyISPProfiles handles it by
// name. Some names, such as TriggerMode, are not in the schema, which still lets extra members
// through.
const NamedProperty kISPNames[] = {
    {"Brightness", ISP_IMAGE_BRIGHTNESS},
    {"Contrast", ISP_IMAGE_CONTRAST},
    {"Saturation", ISP_IMAGE_SATURATION},
    {"WhiteBalanceMode", ISP_IMAGE_WHITEBALANCE_MODE},
    {"WhiteBalanceTemperature", ISP_IMAGE_WHITEBALANCE_TEMPERATURE},
    {"ExposureMode", ISP_IMAGE_EXPOSURE_MODE},
    {"ExposureTime", ISP_IMAGE_EXPOSURE_TIME},
    {"ExposureMinTime", ISP_IMAGE_EXPOSURE_MIN_TIME},
    {"ExposureMaxTime", ISP_IMAGE_EXPOSURE_MAX_TIME},
    {"ExposureGain", ISP_IMAGE_EXPOSURE_GAIN},
    {"Gamma", ISP_IMAGE_GAMMA},
    {"Sharpness", ISP_IMAGE_SHARPNESS},
    {"BacklightCompensation", ISP_IMAGE_BACKLIGHT_COMPENSATION},
    {"SpecialEffectMode", ISP_IMAGE_SPECIAL_EFFECT_MODE},
    {"Denoise", ISP_IMAGE_DENOISE},
    {"FlipMode", ISP_IMAGE_FLIP_MODE},
    {"Pan", ISP_IMAGE_PAN},
    {"Tilt", ISP_IMAGE_TILT},
    {"Zoom", ISP_IMAGE_ZOOM},
    {"FlickMode", ISP_IMAGE_FLICK_MODE},
    {"JpegQual", ISP_IMAGE_JPEG_QUALITY},
    {"TriggerMode", ISP_IMAGE_TRIGGER_MODE},
    {"eHDRMode", ISP_IMAGE_EHDR_MODE},
    {"eHDRExposureMinNumber", ISP_EHDR_EXPOSURE_MIN_NUMBER},
    {"eHDRExposureMaxNumber", ISP_EHDR_EXPOSURE_MAX_NUMBER},
    {"eHDRRatioMin", ISP_EHDR_RATIO_MIN},
    {"eHDRRatioMax", ISP_EHDR_RATIO_MAX},
    {"eHDRAtmWeight", ISP_EHDR_ATM_WEIGHT},
    {"eHDRAtmMax", ISP_EHDR_ATM_MAX},
};

// UVC member names. WhiteBalanceMode and ExposureMode have no rows because ApplyUVCProfiles uses
// them as flags, not as properties.
const NamedProperty kUVCNames[] = {
    {"Brightness", UVC_IMAGE_BRIGHTNESS},
    {"Contrast", UVC_IMAGE_CONTRAST},
    {"Hue", UVC_IMAGE_HUE},
    {"Saturation", UVC_IMAGE_SATURATION},
    {"Sharpness", UVC_IMAGE_SHARPNESS},
    {"Gamma", UVC_IMAGE_GAMMA},
    {"WhiteBalanceTemperature", UVC_IMAGE_WHITEBALANCE},
    {"BacklightCompensation", UVC_IMAGE_BACKLIGHT_COMPENSATION},
    {"ExposureGain", UVC_IMAGE_GAIN},
    {"Pan", UVC_IMAGE_PAN},
    {"Tilt", UVC_IMAGE_TILT},
    {"Zoom", UVC_IMAGE_ZOOM},
    {"ExposureTime", UVC_IMAGE_EXPOSURE},
};

// Linear search by exact, case-sensitive name: the first matching row wins, and any other name
// yields notFound.
template <std::size_t N>
int FindProperty(const NamedProperty (&table)[N], const std::string& name, int notFound)
{
    for (const NamedProperty& entry : table) {
        if (name == entry.name)
            return entry.property;
    }
    return notFound;
}

// The name a format-list entry goes by when matched against "PixelFormat". An entry of no known
// format has no name and matches nothing.
std::string FormatName(KV_IMAGE_FORMAT format)
{
    // Format 0 gives the empty name, which ActivateProfileStreaming never matches; every value
    // without its own case, 2 among them, is named "UYVY".
    switch (static_cast<int>(format)) {
    case 0: return std::string();
    case 1: return "YUY2";
    case 3: return "NV12";
    case 4: return "MJPG";
    case 5: return "BGRA";
    case 6: return "BGRx";
    case 7: return "BGR";
    case 8: return "RGB16";
    case 9: return "RGB";
    default: return "UYVY";
    }
}

// A text member or name with its whole length: an escaped zero (\u0000) is part of it, not its end.
std::string Text(const rapidjson::Value& value)
{
    return value.IsString() ? std::string(value.GetString(), value.GetStringLength()) : std::string();
}

// A member as a 32-bit integer; 0 when it is missing or not one.
int IntMember(const rapidjson::Value& object, const char* name)
{
    const auto member = object.FindMember(name);
    // A member holding 3000000000 or 1.5 is not an int, so it reads as 0, just as a missing one
    // does.
    return member != object.MemberEnd() && member->value.IsInt() ? member->value.GetInt() : 0;
}

std::string UriFragment(const rapidjson::Pointer& pointer)
{
    rapidjson::StringBuffer buffer;
    pointer.StringifyUriFragment(buffer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Nesting allowed in a profile text: a camera profile is two levels deep, members the schema does
// not name may add a few more. Reading stops at the first value deeper than this, so neither the
// parser nor the validator ever works on deeper texts.
constexpr unsigned kMaxProfileDepth = 16;

// Passes the reader's events on to a document while counting the open objects and arrays; refuses
// (stops the reader) at the first one past kMaxProfileDepth, and at the first name or text that is
// not UTF-8 once its escapes are read (so an escaped surrogate half is refused as a raw one is).
class ProfileTextHandler {
public:
    explicit ProfileTextHandler(rapidjson::Document& document) : document(document) {}

    bool Null() { return document.Null(); }
    bool Bool(bool b) { return document.Bool(b); }
    bool Int(int i) { return document.Int(i); }
    bool Uint(unsigned u) { return document.Uint(u); }
    bool Int64(int64_t i) { return document.Int64(i); }
    bool Uint64(uint64_t u) { return document.Uint64(u); }
    bool Double(double d) { return document.Double(d); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy)
    {
        return document.RawNumber(text, length, copy);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy)
    {
        // A text that is not UTF-8 is refused before it reaches the document; returning false
        // stops the reader, which then reports an error.
        return IsUtf8(text, length) && document.String(text, length, copy);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy)
    {
        return IsUtf8(text, length) && document.Key(text, length, copy);
    }
    bool StartObject() { return Open() && document.StartObject(); }
    bool EndObject(rapidjson::SizeType members)
    {
        // The reader only closes what it opened, so depth never drops below zero here.
        --depth;
        return document.EndObject(members);
    }
    bool StartArray() { return Open() && document.StartArray(); }
    bool EndArray(rapidjson::SizeType elements)
    {
        --depth;
        return document.EndArray(elements);
    }

    bool TooDeep() const { return tooDeep; }

private:
    bool Open()
    {
        // The root object counts as depth 1, so the 16th nested level still passes, while the 17th
        // sets tooDeep and stops the reader.
        if (++depth > kMaxProfileDepth)
            tooDeep = true;
        // Once set, tooDeep stays set, so every later open fails too.
        return !tooDeep;
    }

    rapidjson::Document& document;
    unsigned depth = 0;
    bool tooDeep = false;
};

// TooDeep is reported in place of NotJson because the depth refusal also makes the parse fail.
enum class ReadResult { Parsed, NotJson, TooDeep };

// Reads the whole text, up to its length, into `document`. A zero byte is no JSON white space, so
// a text holding one is not JSON; nor is one with anything but white space after its root value,
// nor one with a name or text that is not UTF-8.
ReadResult ReadProfileText(const std::string& text, rapidjson::Document& document)
{
    // A std::string may hold zero bytes, and any one of them makes the text not JSON before
    // reading starts.
    if (text.find('\0') != std::string::npos)
        return ReadResult::NotJson;
    bool parsed = false;
    bool tooDeep = false;
    // Populate hands the document to this generator as the event target. The lambda wraps it in
    // the depth- and UTF-8-checking handler and reports whether the whole text was read.
    auto read = [&](rapidjson::Document& target) {
        ProfileTextHandler handler(target);
        rapidjson::Reader reader;
        rapidjson::MemoryStream stream(text.data(), text.size());
        // With only the iterative flag, comments, trailing commas and anything after the root
        // value are parse errors.
        parsed = !reader.Parse<kParseFlags>(stream, handler).IsError();
        tooDeep = handler.TooDeep();
        return parsed;
    };
    document.Populate(read);
    if (tooDeep)
        return ReadResult::TooDeep;
    return parsed ? ReadResult::Parsed : ReadResult::NotJson;
}

}  // namespace

ProfileConfig::ProfileConfig(KvKaveloCamera* camera) : m_camera(camera) {}

ProfileConfig::~ProfileConfig() = default;

KV_ISP_IMAGE_PROPERTIES ProfileConfig::ProfileNameToISPProperty(const std::string& name)
{
    return static_cast<KV_ISP_IMAGE_PROPERTIES>(FindProperty(kISPNames, name, ISP_IMAGE_PROP_MAX));
}

KV_UVC_IMAGE_PROPERTIES ProfileConfig::ProfileNameToUVCProperty(const std::string& name)
{
    return static_cast<KV_UVC_IMAGE_PROPERTIES>(FindProperty(kUVCNames, name, UVC_IMAGE_PROP_MAX));
}

int ProfileConfig::LoadProfileConfig(std::string profile)
{
    rapidjson::Document schemaText;
    // The schema is parsed and compiled anew on every load.
    if (schemaText.Parse(kProfileSchema).HasParseError()) {
        KvLogger::error("Schema parsing failed: {}", static_cast<int>(schemaText.GetParseError()));
        return -1;
    }
    const rapidjson::SchemaDocument schema(schemaText);
    rapidjson::SchemaValidator validator(schema);

    // Reading goes into a fresh document, so a failing load leaves m_document untouched.
    auto document = std::make_unique<rapidjson::Document>();
    const ReadResult read = ReadProfileText(profile, *document);
    // A text that is too deep is refused before validation, so the validator never walks it.
    if (read == ReadResult::TooDeep) {
        KvLogger::error("Profile text refused: nested deeper than {} levels", kMaxProfileDepth);
        return -1;
    }
    // A text that is not JSON is judged as the empty document (null).
    if (read == ReadResult::NotJson)
        document->SetNull();

    // A null root fails the schema's top-level object type, so a text that is not JSON ends here
    // with a validation log rather than a parse error.
    if (!document->Accept(validator)) {
        const std::string documentAt = UriFragment(validator.GetInvalidDocumentPointer());
        KvLogger::error("Validation of schema failed, here is why: ");
        KvLogger::error("Invalid schema: {}", UriFragment(validator.GetInvalidSchemaPointer()));
        KvLogger::error("Invalid keyword: {}", validator.GetInvalidSchemaKeyword());
        KvLogger::error("Invalid document: {}", documentAt);
        KvLogger::error("Error at: {}", documentAt);
        return -1;
    }
    // Only a text that passed both reading and validation replaces the held profile.
    m_document = std::move(document);
    return 0;
}

int ProfileConfig::ActivateProfileStreaming()
{
    // No load has succeeded yet.
    if (!m_document) {
        KvLogger::error("Document holder is not initialized");
        return -1;
    }
    std::vector<KvFormat> formats;
    if (m_camera->GetFormatList(formats) < 0) {
        KvLogger::error("Get format list failed");
        return -1;
    }
    const auto camera = m_document->FindMember("CameraProfile");
    if (camera == m_document->MemberEnd() || !camera->value.IsObject()) {
        KvLogger::error("Camera profile is not found");
        return -1;
    }
    const rapidjson::Value& wanted = camera->value;
    const auto pixelFormat = wanted.FindMember("PixelFormat");
    // A PixelFormat that is not text becomes empty and matches no entry.
    const std::string format = pixelFormat != wanted.MemberEnd() ? Text(pixelFormat->value) : std::string();
    // The schema makes these integers, but a value beyond 32 bits reads as 0 and can then match
    // only a zero-sized entry.
    const int height = IntMember(wanted, "Height");
    const int width = IntMember(wanted, "Width");
    KvLogger::trace("osp profile width: {}, height: {}, format: {}", width, height, format);

    for (const KvFormat& entry : formats) {
        const std::string name = FormatName(entry.format);
        KvLogger::trace("format width: {}, height: {}, format: {}", entry.width, entry.height, name);
        // The first entry equal in width, height and format name is set. E.g. a 1920 x 1080 "MJPG"
        // profile picks the first 1920 x 1080 entry of format 4, and later duplicates are never
        // tried.
        if (entry.width == width && entry.height == height && !name.empty() && name == format)
            return m_camera->SetFormat(entry);
    }
    KvLogger::error("Format is not found");
    return -1;
}

int ProfileConfig::ActivateProfileImageProcessing()
{
    if (!m_document) {
        KvLogger::error("Document holder is not initialized");
        return -1;
    }
    const auto mode = m_document->FindMember("ControlMode");
    const auto uvc = m_document->FindMember("UVCProfiles");
    const auto isp = m_document->FindMember("ISPProfiles");
    // Only membership is checked here; a section that is not an object is skipped by its apply
    // method, and 0 is still returned.
    if (mode == m_document->MemberEnd() || uvc == m_document->MemberEnd() || isp == m_document->MemberEnd()) {
        KvLogger::error("Control mode, UVC profiles or ISP profiles is not found");
        return -1;
    }
    const std::string controlMode = Text(mode->value);
    KvLogger::trace("contorlMode: {}", controlMode);
    // Substring match with UVC first: a mode naming both applies only the UVC section, and a mode
    // naming neither applies nothing yet still returns 0.
    if (controlMode.find("UVC") != std::string::npos)
        ApplyUVCProfiles(uvc->value);
    else if (controlMode.find("ISP") != std::string::npos)
        ApplyISPProfiles(isp->value);
    return 0;
}

void ProfileConfig::ApplyUVCProfiles(const rapidjson::Value& profiles)
{
    if (!profiles.IsObject())
        return;
    // Both modes are read before the loop so they apply as flags whatever the member order; a
    // missing or non-int mode gives flag 0.
    const int whiteBalanceMode = IntMember(profiles, "WhiteBalanceMode");
    const int exposureMode = IntMember(profiles, "ExposureMode");
    for (const auto& member : profiles.GetObject()) {
        const std::string name = Text(member.name);
        // The two modes are never written as properties of their own.
        if (name == "WhiteBalanceMode" || name == "ExposureMode")
            continue;
        const KV_UVC_IMAGE_PROPERTIES property = ProfileNameToUVCProperty(name);
        if (property == UVC_IMAGE_PROP_MAX) {
            KvLogger::error("UVC profile name is not found {}", name);
            continue;
        }
        if (!member.value.IsInt()) {
            KvLogger::error("UVC profile {} is not a 32-bit integer, skipping", name);
            continue;
        }
        const int value = member.value.GetInt();
        int flag = 0;
        // White balance temperature carries the white balance mode as its flag, and exposure time
        // the exposure mode; every other property gets flag 0.
        if (property == UVC_IMAGE_WHITEBALANCE)
            flag = whiteBalanceMode;
        else if (property == UVC_IMAGE_EXPOSURE)
            flag = exposureMode;
        // The setter's result is ignored, so a failed property does not stop the rest.
        m_camera->SetUVCImageProcessing(property, value, flag);
        KvLogger::trace("uvc_profile name: {}, value: {}", name, value);
    }
}

void ProfileConfig::ApplyMaxFPS(int value)
{
    // E.g. 300 is logged and skipped, 0 or -5 are skipped silently, and 30 is sent as one byte.
    if (value > kMaxFPSLimit) {
        KvLogger::error("MaxFPS value {} is out of valid range (1-255), skipping", value);
        return;
    }
    if (value <= 0)
        return;
    m_camera->SetMaxFPS(static_cast<uint8_t>(value));
    KvLogger::trace("Setting MaxFPS to: {}", value);
}

void ProfileConfig::ApplyISPProfiles(const rapidjson::Value& profiles)
{
    if (!profiles.IsObject())
        return;
    for (const auto& member : profiles.GetObject()) {
        const std::string name = Text(member.name);
        // MaxFPS has no table row, so it must be recognised before the not-found check.
        const bool maxFPS = name == "MaxFPS";
        const KV_ISP_IMAGE_PROPERTIES property = ProfileNameToISPProperty(name);
        if (!maxFPS && property == ISP_IMAGE_PROP_MAX) {
            KvLogger::error("ISP profile name is not found {}", name);
            continue;
        }
        if (!member.value.IsInt()) {
            KvLogger::error("ISP profile {} is not a 32-bit integer, skipping", name);
            continue;
        }
        const int value = member.value.GetInt();
        if (maxFPS) {
            ApplyMaxFPS(value);
            continue;
        }
        // Properties with values from ISP_IMAGE_EHDR_MODE through ISP_EHDR_ATM_MAX are skipped
        // quietly on a camera without eHDR; the camera is asked once for each such member.
        if (property >= ISP_IMAGE_EHDR_MODE && property <= ISP_EHDR_ATM_MAX && !m_camera->IsEHDRSupported()) {
            KvLogger::trace("Skipping EHDR profile {}: EHDR not supported on this device", name);
            continue;
        }
        // The setter result is not checked.
        m_camera->SetISPImageProcessing(property, value);
        KvLogger::trace("isp_profile name: {}, value: {}", name, value);
    }
}
