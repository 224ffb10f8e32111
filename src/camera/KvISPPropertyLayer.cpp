// The ISP property layer of the maker's cameras: public ISP properties (ints) onto the camera
// families' getters and setters, ranges and defaults, the eHDR test and the current sensor format.
#include <cmath>
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "camera/KvKaveloCamera.h"
#include "foundation/KvLogger.h"
#include "foundation/KvReadConfig.h"
#include "foundation/KvYamlFile.h"
#include "kavelo-base/KvBaseCameraFamily.h"

namespace {

using IntGetter = int (KvKaveloCamera::*)(int&, int&);
using IntSetter = int (KvKaveloCamera::*)(int);
using DoubleGetter = int (KvKaveloCamera::*)(double&, int&);
using DoubleSetter = int (KvKaveloCamera::*)(double);

// The getter and setter of one property: either the int pair or the double pair is set.
struct PropertyOperations {
    IntGetter intGet = nullptr;
    IntSetter intSet = nullptr;
    DoubleGetter doubleGet = nullptr;
    DoubleSetter doubleSet = nullptr;

    bool fractional() const { return doubleGet != nullptr; }
};

constexpr PropertyOperations Ints(IntGetter get, IntSetter set) { return {get, set, nullptr, nullptr}; }
constexpr PropertyOperations Doubles(DoubleGetter get, DoubleSetter set) { return {nullptr, nullptr, get, set}; }

using K = KvKaveloCamera;

// Indexed by KV_ISP_IMAGE_PROPERTIES 0..29.
const PropertyOperations kOperations[] = {
    Doubles(&K::GetBrightness, &K::SetBrightness),                          // ISP_IMAGE_BRIGHTNESS
    Doubles(&K::GetContrast, &K::SetContrast),                              // ISP_IMAGE_CONTRAST
    Doubles(&K::GetSaturation, &K::SetSaturation),                          // ISP_IMAGE_SATURATION
    Ints(&K::GetWhiteBalanceMode, &K::SetWhiteBalanceMode),                 // ISP_IMAGE_WHITEBALANCE_MODE
    Ints(&K::GetWhiteBalanceTemperature, &K::SetWhiteBalanceTemperature),   // ISP_IMAGE_WHITEBALANCE_TEMPERATURE
    Ints(&K::GetExposureMode, &K::SetExposureMode),                         // ISP_IMAGE_EXPOSURE_MODE
    Ints(&K::GetExposure, &K::SetExposure),                                 // ISP_IMAGE_EXPOSURE_TIME
    Ints(&K::GetExposureMinimum, &K::SetExposureMinimum),                   // ISP_IMAGE_EXPOSURE_MIN_TIME
    Ints(&K::GetExposureMaximum, &K::SetExposureMaximum),                   // ISP_IMAGE_EXPOSURE_MAX_TIME
    Ints(&K::GetGain, &K::SetGain),                                         // ISP_IMAGE_EXPOSURE_GAIN
    Doubles(&K::GetGamma, &K::SetGamma),                                    // ISP_IMAGE_GAMMA
    Doubles(&K::GetSharpness, &K::SetSharpness),                            // ISP_IMAGE_SHARPNESS
    Doubles(&K::GetBacklightCompensation, &K::SetBacklightCompensation),    // ISP_IMAGE_BACKLIGHT_COMPENSATION
    Ints(&K::GetSpecialEffects, &K::SetSpecialEffects),                     // ISP_IMAGE_SPECIAL_EFFECT_MODE
    Doubles(&K::GetDenoise, &K::SetDenoise),                                // ISP_IMAGE_DENOISE
    Ints(&K::GetFlip, &K::SetFlip),                                         // ISP_IMAGE_FLIP_MODE
    Doubles(&K::GetPan, &K::SetPan),                                        // ISP_IMAGE_PAN
    Doubles(&K::GetTilt, &K::SetTilt),                                      // ISP_IMAGE_TILT
    Doubles(&K::GetDigitalZoom, &K::SetDigitalZoom),                        // ISP_IMAGE_ZOOM
    Ints(&K::GetFlickMode, &K::SetFlickMode),                               // ISP_IMAGE_FLICK_MODE
    Ints(&K::GetJPEGQuality, &K::SetJPEGQuality),                           // ISP_IMAGE_JPEG_QUALITY
    Ints(&K::GetTriggerMode, &K::SetTriggerMode),                           // ISP_IMAGE_TRIGGER_MODE
    Ints(&K::GetFlashMode, &K::SetFlashMode),                               // ISP_IMAGE_FLASH_MODE
    Ints(&K::GeteHDRMode, &K::SeteHDRMode),                                 // ISP_IMAGE_EHDR_MODE
    Ints(&K::GeteHDRMinimum, &K::SeteHDRMinimum),                           // ISP_EHDR_EXPOSURE_MIN_NUMBER
    Ints(&K::GeteHDRMaximum, &K::SeteHDRMaximum),                           // ISP_EHDR_EXPOSURE_MAX_NUMBER
    Ints(&K::GeteHDRRatioMin, &K::SeteHDRRatioMin),                         // ISP_EHDR_RATIO_MIN
    Ints(&K::GeteHDRRatioMax, &K::SeteHDRRatioMax),                         // ISP_EHDR_RATIO_MAX
    Doubles(&K::GeteHDRAtmWeight, &K::SeteHDRAtmWeight),                    // ISP_EHDR_ATM_WEIGHT
    Doubles(&K::GeteHDRAtmMax, &K::SeteHDRAtmMax),                          // ISP_EHDR_ATM_MAX
};
static_assert(std::size(kOperations) == ISP_EHDR_ATM_MAX + 1, "one entry per property 0..29");

const PropertyOperations* OperationsOf(KV_ISP_IMAGE_PROPERTIES property)
{
    const auto index = static_cast<uint32_t>(property);
    return index < std::size(kOperations) ? &kOperations[index] : nullptr;
}

// A table value in the public interface's units: fractional values times the scale, truncated.
int ScaledRangeValue(const ISPPropertyValue& value, const ISPPropertyRange& row)
{
    if (row.valueType == 1) {
        const double d = std::visit([](auto v) { return static_cast<double>(v); }, value);
        return static_cast<int>(std::trunc(row.scale * d));
    }
    return std::visit([](auto v) { return static_cast<int>(v); }, value) * row.scale;
}

bool IsEHDRProperty(KV_ISP_IMAGE_PROPERTIES property)
{
    return property >= ISP_IMAGE_EHDR_MODE && property <= ISP_EHDR_ATM_MAX;
}

// Bounds of the exposure-range file, which a range query reads afresh each time. Its size: a
// larger file is refused unread. The YAML library keeps a few hundred bytes of memory for each node
// it reads, and one node can take one byte of text, so 256 KiB cost at most some 200 MB for a
// moment; a range entry written out takes about 40 bytes, so the file holds some 6,000 of them.
constexpr std::size_t kExposureFileMaxBytes = 256 * 1024;
// Keys of range entries passed while looking for the current size. An alias repeats an entry (and
// all its keys) for three bytes of text, so the look-up counts every key each time it passes it; a
// file within the size bound holds fewer keys than this written out (each takes four bytes or
// more), so only aliases can reach it.
constexpr std::size_t kExposureRangeKeysMax = 65536;
// Bytes of one value of a range entry: an int takes at most 11, and the library converts the whole
// text each time the entry is read.
constexpr std::size_t kExposureValueMaxBytes = 64;

// The child of a map node, or an undefined node when the node is no map or lacks the key. Keys are
// compared in place (the library's own look-up copies each key it passes, and an alias repeats a
// long key for three bytes of text); the keys passed may hold no more text than the whole file
// may, as for the keys of the maps whose names are listed (GetYamlRootName).
YAML::Node Child(const YAML::Node& node, const std::string& key)
{
    if (!node.IsDefined() || !node.IsMap())
        return YAML::Node(YAML::NodeType::Undefined);
    std::size_t bytes = 0;
    for (auto it = node.begin(); it != node.end(); ++it) {
        if (!it->first.IsScalar())
            continue;
        const std::string& name = it->first.Scalar();
        bytes += name.size();
        if (bytes > kExposureFileMaxBytes)
            throw KvYamlFile::Refusal(
                fmt::format("the keys of one map hold more than {} bytes", kExposureFileMaxBytes));
        if (name == key)
            return it->second;
    }
    return YAML::Node(YAML::NodeType::Undefined);
}

// The value of `key` in a range entry; an undefined node when the entry is no map or lacks the
// key. Keys are compared in place (the library's own look-up copies each key it passes), and each
// one passed counts against kExposureRangeKeysMax through `keysPassed`.
YAML::Node RangeValue(const YAML::Node& entry, const char* key, std::size_t& keysPassed)
{
    if (!entry.IsDefined() || !entry.IsMap())
        return YAML::Node(YAML::NodeType::Undefined);
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        if (++keysPassed > kExposureRangeKeysMax)
            throw KvYamlFile::Refusal(fmt::format("more than {} keys of range entries, each counted as often as "
                                                  "the file uses it",
                                                  kExposureRangeKeysMax));
        if (!it->first.IsScalar() || it->first.Scalar() != key)
            continue;
        if (it->second.IsScalar() && it->second.Scalar().size() > kExposureValueMaxBytes) {
            throw KvYamlFile::Refusal(fmt::format("range value \"{}\" has {} bytes, more than {}", key,
                                                  it->second.Scalar().size(), kExposureValueMaxBytes));
        }
        return it->second;
    }
    return YAML::Node(YAML::NodeType::Undefined);
}

// The first key (document order) that the name contains; the empty key when none does.
std::string FirstContainedKey(const std::vector<std::string>& keys, const std::string& name)
{
    for (const std::string& key : keys) {
        if (name.find(key) != std::string::npos)
            return key;
    }
    return std::string();
}

}  // namespace

bool IsProductIDSupportsEHDR(const std::string& productId)
{
    static const std::vector<std::string> supportedPIDs = {
        "0821", "0822", "55ed", "562e", "576e", "3b55", "553b", "542c", "54c1", "558e", "542b", "5463",
        "5706", "d1ed", "d22e", "d36e", "3bd1", "d13b", "d02c", "d0c1", "d18e", "d02b", "d063", "d306",
        "0f6e", "3b0d", "0d3b", "0c2c", "0cc1", "0d8e", "0c2b", "0c63", "0f06", "976e", "953b",
    };
    for (const std::string& pid : supportedPIDs) {
        if (pid == productId)
            return true;
    }
    return false;
}

int KvKaveloCamera::SetISPImageProcessingPrivate(KV_ISP_IMAGE_PROPERTIES property, ISPPropertyRange row, int value)
{
    const PropertyOperations* ops = OperationsOf(property);
    if (ops == nullptr)
        return -1;
    if (ops->fractional())
        return (this->*(ops->doubleSet))(static_cast<double>(value) / row.scale);
    return (this->*(ops->intSet))(value);
}

int KvKaveloCamera::GetISPImageProcessingPrivate(KV_ISP_IMAGE_PROPERTIES property, ISPPropertyRange row, int& value,
                                                 int& flag)
{
    const PropertyOperations* ops = OperationsOf(property);
    if (ops == nullptr)
        return -1;
    if (!ops->fractional())
        return (this->*(ops->intGet))(value, flag);

    double d = 0.0;
    const int result = (this->*(ops->doubleGet))(d, flag);
    // Two decimals (halves away from zero), then into interface units, truncated toward zero.
    const double twoDecimals = std::round(d * 100.0) / 100.0;
    value = static_cast<int>(std::trunc(row.scale * twoDecimals));
    return result;
}

int KvKaveloCamera::SetISPImageProcessing(KV_ISP_IMAGE_PROPERTIES property, int value)
{
    const auto row = ISPRangesMap.find(property);
    if (row == ISPRangesMap.end()) {
        KvLogger::error("[{}][{}] SetISPImageProcessing failed: PropID: {}", "SetISPImageProcessing", __LINE__,
                        static_cast<int>(property));
        return -1;
    }
    return SetISPImageProcessingPrivate(property, row->second, value);
}

int KvKaveloCamera::GetISPImageProcessing(KV_ISP_IMAGE_PROPERTIES property, int& value, int& flag)
{
    const auto row = ISPRangesMap.find(property);
    if (row == ISPRangesMap.end()) {
        KvLogger::error("[{}][{}] GetISPImageProcessing failed: PropID: {}", "GetISPImageProcessing", __LINE__,
                        static_cast<int>(property));
        return -1;
    }
    const int result = GetISPImageProcessingPrivate(property, row->second, value, flag);
    KvLogger::trace("[{}][{}] GetISPImageProcessing: ret: {}, PropID: {}, Value: {}", "GetISPImageProcessing",
                    __LINE__, result, static_cast<int>(property), value);
    return result;
}

int KvKaveloCamera::GetISPImageProcessingRange(KV_ISP_IMAGE_PROPERTIES property, int& minimum, int& maximum,
                                               int& step, int& defaultValue)
{
    const std::string productName = m_info.productName;
    const auto found = ISPRangesMap.find(property);
    if (found == ISPRangesMap.end()) {
        KvLogger::error("[{}][{}] GetISPImageProcessingRange failed: PropID: {}", "GetISPImageProcessingRange",
                        __LINE__, static_cast<int>(property));
        return -1;
    }
    const ISPPropertyRange& row = found->second;
    minimum = ScaledRangeValue(row.minimum, row);
    maximum = ScaledRangeValue(row.maximum, row);
    step = ScaledRangeValue(row.step, row);
    defaultValue = ScaledRangeValue(row.defaultValue, row);

    if (property == ISP_IMAGE_FLIP_MODE) {
        defaultValue = defaultFlip;
    } else if (property == ISP_IMAGE_EXPOSURE_MIN_TIME || property == ISP_IMAGE_EXPOSURE_MAX_TIME) {
        int max = 0;
        int min = 0;
        const int found = GetISPExposureRange(productName, max, min);
        if (found == kExposureFileBroken)
            return -1;
        if (found != -1)
            defaultValue = property == ISP_IMAGE_EXPOSURE_MAX_TIME ? max : min;
    }
    return 0;
}

int KvKaveloCamera::SetISPImageProcessingDefault()
{
    KvLogger::trace("[{}][{}] SetISPImageProcessingDefault", "SetISPImageProcessingDefault", __LINE__);
    const bool usb = m_info.interfaceType == INTERFACE_USB;
    const bool flashCapable = kvbase::CameraFamily::HasMcuFirmware(m_info.productType);

    bool exposureFileBroken = false;
    WalkISPRangesMap([&](KV_ISP_IMAGE_PROPERTIES property, const ISPPropertyRange&) {
        if ((property == ISP_IMAGE_JPEG_QUALITY && !usb) || (property == ISP_IMAGE_TRIGGER_MODE && usb) ||
            (property == ISP_IMAGE_FLASH_MODE && !flashCapable) || (IsEHDRProperty(property) && !IsEHDRSupported()))
            return;

        int result = 0;
        if (property == ISP_IMAGE_FLIP_MODE) {
            result = SetISPImageProcessing(property, defaultFlip);
        } else {
            int minimum = 0;
            int maximum = 0;
            int step = 0;
            int defaultValue = 0;
            // Only the exposure limits' file can fail a range query here; the table's default is
            // written then.
            if (GetISPImageProcessingRange(property, minimum, maximum, step, defaultValue) != 0)
                exposureFileBroken = true;
            result = SetISPImageProcessing(property, defaultValue);
        }
        if (result < 0)
            KvLogger::error("SetISPImageProcessingDefault failed: PropID: {}", static_cast<int>(property));
    });
    return exposureFileBroken ? -1 : 0;
}

KV_ISP_IMAGE_PROPERTIES KvKaveloCamera::ModePropertyOf(KV_ISP_IMAGE_PROPERTIES property)
{
    switch (property) {
    case ISP_IMAGE_EXPOSURE_TIME:
    case ISP_IMAGE_EXPOSURE_MIN_TIME:
    case ISP_IMAGE_EXPOSURE_MAX_TIME:
    case ISP_IMAGE_EXPOSURE_GAIN:
        return ISP_IMAGE_EXPOSURE_MODE;
    case ISP_IMAGE_WHITEBALANCE_TEMPERATURE:
        return ISP_IMAGE_WHITEBALANCE_MODE;
    default:
        return ISP_IMAGE_PROP_MAX;
    }
}

int KvKaveloCamera::GetISPImageProcessingReadOnly(KV_ISP_IMAGE_PROPERTIES property, bool& readOnly,
                                                  KV_ISP_IMAGE_PROPERTIES& modeProperty)
{
    int value = 0;
    int flag = 0;
    const int result = GetISPImageProcessing(property, value, flag);
    if (result < 0)
        return result;
    modeProperty = ModePropertyOf(property);
    // The getters' flag: 1 while the camera's automatic control (or, for the exposure limits, its
    // absence) leaves the value to the camera.
    readOnly = modeProperty != ISP_IMAGE_PROP_MAX && flag != 0;
    return result;
}

bool KvKaveloCamera::IsEHDRSupported() const
{
    if (m_info.interfaceType == INTERFACE_USB) {
        const std::string productId = GetProductID();
        if (!productId.empty())
            return IsProductIDSupportsEHDR(productId);
    }
    const std::string& name = m_info.productName;
    return name.find("0821") != std::string::npos || name.find("0822") != std::string::npos ||
           name.find("0246") != std::string::npos;
}

int KvKaveloCamera::GetCurrentSensorFormat(int& width, int& height, std::string& format)
{
    const uint8_t device = GetSensorFormatDeviceAddr();
    const uint16_t registers[3] = {GetWidthRegisterAddr(), GetHeightRegisterAddr(), GetFormatRegisterAddr()};
    uint8_t bytes[3][2] = {};
    for (int i = 0; i < 3; ++i) {
        if (GenericI2CRead(device, 2, registers[i], 2, bytes[i]) < 0)
            return -1;
    }
    width = (bytes[0][0] << 8) | bytes[0][1];
    height = (bytes[1][0] << 8) | bytes[1][1];
    // Only the low byte of the format register tells the format.
    if (bytes[2][1] == 0x50)
        format = "UYVY";
    else if (bytes[2][1] == 0x01)
        format = "MJPG";
    else
        format = "Unknown";
    return 0;
}

std::vector<std::string> KvKaveloCamera::GetYamlRootName(const YAML::Node& node)
{
    std::vector<std::string> keys;
    if (!node.IsDefined() || !node.IsMap())
        return keys;
    // An alias repeats a key without repeating its text: the keys of one map may hold no more text
    // than the whole file may.
    std::size_t bytes = 0;
    for (auto it = node.begin(); it != node.end(); ++it) {
        keys.push_back(it->first.as<std::string>());
        bytes += keys.back().size();
        if (bytes > kExposureFileMaxBytes)
            throw KvYamlFile::Refusal(
                fmt::format("the keys of one map hold more than {} bytes", kExposureFileMaxBytes));
    }
    return keys;
}

int KvKaveloCamera::GetISPExposureRange(std::string productName, int& maximum, int& minimum)
{
    KvReadConfig reader;
    const std::string path = reader.CheckConfigFile(reader.GetConfigPath("KvExposure"));
    if (path.empty())
        return -1;

    try {
        return ReadISPExposureRange(path, productName, maximum, minimum);
    } catch (const YAML::Exception& e) {
        KvLogger::error("[{}][{}] Failed to read {}: {}", "GetISPExposureRange", __LINE__, path, e.what());
        return kExposureFileBroken;
    }
}

int KvKaveloCamera::ReadISPExposureRange(const std::string& path, const std::string& productName, int& maximum,
                                         int& minimum)
{
    const YAML::Node root = KvYamlFile::Load(path, kExposureFileMaxBytes);
    const YAML::Node product = Child(root, FirstContainedKey(GetYamlRootName(root), productName));
    if (!product)
        return -1;
    const YAML::Node sensors = Child(product, "sensors");
    if (!sensors)
        return -1;
    const YAML::Node sensor = Child(sensors, FirstContainedKey(GetYamlRootName(sensors), productName));
    if (!sensor)
        return -1;

    int width = 0;
    int height = 0;
    std::string format;
    if (GetCurrentSensorFormat(width, height, format) < 0) {
        KvLogger::error("[{}][{}] GetCurrentSensorFormat failed", "GetISPExposureRange", __LINE__);
        return -1;
    }

    const YAML::Node ranges = Child(Child(Child(sensor, "formats"), format), "ranges");
    if (!ranges || !ranges.IsSequence())
        return -1;
    std::size_t keysPassed = 0;
    for (const YAML::Node& item : ranges) {
        const YAML::Node itemWidth = RangeValue(item, "width", keysPassed);
        const YAML::Node itemHeight = RangeValue(item, "height", keysPassed);
        if (!itemWidth || !itemHeight)
            continue;
        if (itemWidth.as<int>() == width && itemHeight.as<int>() == height) {
            const YAML::Node itemMin = RangeValue(item, "min", keysPassed);
            const YAML::Node itemMax = RangeValue(item, "max", keysPassed);
            if (!itemMin || !itemMax)
                return -1;
            minimum = itemMin.as<int>();
            maximum = itemMax.as<int>();
            return 0;
        }
    }
    return -1;
}
