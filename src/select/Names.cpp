/*
 * Maps the library's enumerations to the names kavelo shows, and image format names back to
 * formats. Interfaces, product types, USB speeds and distortion models go through fixed switch
 * tables. Family takes the family table's name and falls back on the product type's.
 * ImageFormatNamed first matches the name without regard to case against every named format.
 * Failing that, it parses the name as v4l2-ctl fourcc text and maps that fourcc to a named format
 * if one has it, else to the fourcc value itself.
 */
#include "Names.h"

#include "KvStreamApi.h"
#include "kavelo-base/KvBaseCameraFamily.h"

#include <strings.h>

#include <cctype>
#include <cstdint>

#include <vector>

namespace kavelo {

namespace {

// The image formats the library names: the values from YUY2 to RGB.
std::vector<KV_IMAGE_FORMAT> NamedImageFormats()
{
    std::vector<KV_IMAGE_FORMAT> formats;
    // Walks every integer from YUY2 to RGB, so the named formats must have consecutive values; any
    // value between the two is taken as named.
    for (int value = KV_IMAGE_FORMAT_YUY2; value <= KV_IMAGE_FORMAT_RGB; ++value)
        formats.push_back(static_cast<KV_IMAGE_FORMAT>(value));
    return formats;
}

// The high bit of a fourcc, which V4L2 uses to mark a big-endian format.
constexpr uint32_t kBigEndianFlag = 1u << 31;

// The fourcc of v4l2-ctl's text for it: one to four printable characters, then "-BE" for the
// big-endian flag; empty for any other text.
std::optional<uint32_t> FourccNamed(const std::string& name)
{
    const std::string suffix = "-BE";
    // The name must be strictly longer than the suffix, so "-BE" on its own is read as three plain
    // characters, not as an empty big-endian name.
    const bool bigEndian = name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    const std::string characters = bigEndian ? name.substr(0, name.size() - suffix.size()) : name;
    if (characters.empty() || characters.size() > 4)
        return std::nullopt;
    uint32_t code = 0;
    for (size_t i = 0; i < 4; ++i) {
        // Short names are padded with spaces to four bytes, with the first character in the lowest
        // byte. "GREY" gives 0x59455247. "Y16-BE" becomes "Y16 ", 0x20363159, and then bit 31 is
        // set, giving 0xA0363159.
        const unsigned char c = i < characters.size() ? static_cast<unsigned char>(characters[i]) : ' ';
        if (c < 0x20 || c > 0x7E)
            return std::nullopt;
        code |= static_cast<uint32_t>(c) << (8 * i);
    }
    return bigEndian ? code | kBigEndianFlag : code;
}

}  // namespace

std::string Names::Interface(KV_CAMERA_INTERFACE_TYPE type)
{
    switch (type) {
    case INTERFACE_USB: return "usb";
    case INTERFACE_MIPI_CSI2: return "mipi";
    case INTERFACE_ETHERNET: return "ethernet";
    }
    // Reached for any value that is not one of the listed enumerators, such as one cast from an
    // integer.
    return "unknown";
}

std::string Names::ProductType(KV_CAMERA_PRODUCT_TYPE type)
{
    switch (type) {
    case KVCAM_PRODUCT_TYPE_NONE_CAMERA: return "none";
    case KVCAM_PRODUCT_TYPE_GENERIC_CAMERA: return "generic";
    case KVCAM_PRODUCT_TYPE_QAPU: return "qapu";
    case KVCAM_PRODUCT_TYPE_QAPO: return "qapo";
    case KVCAM_PRODUCT_TYPE_OV5640: return "ov5640";
    case KVCAM_PRODUCT_TYPE_QAPE: return "qape";
    case KVCAM_PRODUCT_TYPE_RECOVERY: return "recovery";
    }
    return "unknown";
}

std::string Names::Family(KV_CAMERA_PRODUCT_TYPE type, KV_CAMERA_INTERFACE_TYPE interfaceType)
{
    // The table decides by product type and by whether the camera is on USB. An empty result means
    // the table has no family for it, so the product type's name is used instead.
    std::string family = kvbase::CameraFamily::NameOf(type, interfaceType == INTERFACE_USB);
    if (family.empty())
        return ProductType(type);
    // Each byte goes through unsigned char, because tolower is undefined for negative values other
    // than EOF.
    for (char& c : family)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return family;
}

std::optional<std::string> Names::UsbSpeed(KV_USB_DEVICE_SPEED speed)
{
    switch (speed) {
    case USB_DEVICE_SPEED_LOW: return "low";
    case USB_DEVICE_SPEED_FULL: return "full";
    case USB_DEVICE_SPEED_HIGH: return "high";
    case USB_DEVICE_SPEED_SUPER: return "super";
    case USB_DEVICE_SPEED_SUPER_PLUS: return "super_plus";
    // The unknown speed shares the empty result with any value that is not listed.
    case USB_DEVICE_SPEED_UNKNOWN: break;
    }
    return std::nullopt;
}

std::string Names::ImageFormat(KV_IMAGE_FORMAT format)
{
    return KvImageFormatName(format);
}

std::optional<KV_IMAGE_FORMAT> Names::ImageFormatNamed(const std::string& name)
{
    for (KV_IMAGE_FORMAT value : NamedImageFormats()) {
        if (strcasecmp(KvImageFormatName(value).c_str(), name.c_str()) == 0)
            return value;
    }
    const std::optional<uint32_t> fourcc = FourccNamed(name);
    if (!fourcc)
        return std::nullopt;
    for (KV_IMAGE_FORMAT value : NamedImageFormats()) {
        // A fourcc the library knows, such as "YUYV", maps to its named format.
        if (KvImageFormatFourcc(value) == *fourcc)
            return value;
    }
    // Any other fourcc that passes the character checks is returned as the format value itself.
    return static_cast<KV_IMAGE_FORMAT>(*fourcc);
}

std::string Names::DistortionModel(KV_DISTORTION_MODEL model)
{
    switch (model) {
    case KV_DIST_NONE:
        return "none";
    case KV_DIST_MODEL_RADTAN:
        return "radtan";
    default:
        return "unknown";
    }
}

}  // namespace kavelo
