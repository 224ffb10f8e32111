// The names kavelo shows for the library's enumerations, in text and JSON alike.
#pragma once

#include <optional>
#include <string>

#include "KvTypes.h"

namespace kavelo {

class Names {
public:
    // "usb", "mipi", "ethernet".
    static std::string Interface(KV_CAMERA_INTERFACE_TYPE type);
    // "none", "generic", "qapu", "qapo", "ov5640", "qape", "recovery".
    static std::string ProductType(KV_CAMERA_PRODUCT_TYPE type);
    // The camera family users know a camera by: the maker's USB cameras as "dro" (a QAPU board
    // behind the bridge), "dru" (a QAPE board) and "dra" (a QAPO board); a MIPI board by its own
    // family, and every other camera by its product type (ProductType). The names are the family
    // table's (kavelo-base/KvBaseCameraFamily.h), in lower case.
    static std::string Family(KV_CAMERA_PRODUCT_TYPE type, KV_CAMERA_INTERFACE_TYPE interfaceType);
    // "low", "full", "high", "super", "super_plus"; empty when unknown.
    static std::optional<std::string> UsbSpeed(KV_USB_DEVICE_SPEED speed);
    // "YUY2", "UYVY", "NV12", "MJPG", "BGRA", "BGRX", "BGR", "RGB16", "RGB"; a format the library
    // passes through by its fourcc as v4l2-ctl names it ("GREY", "YU12", "BA81", "Y16-BE"); "NONE"
    // otherwise (KvImageFormatName).
    static std::string ImageFormat(KV_IMAGE_FORMAT format);
    // The format of a name ImageFormat gives: a named format without regard to case; a fourcc of
    // one to four characters as v4l2-ctl prints it (case kept, short ones padded with spaces, "-BE"
    // for the big-endian flag), the fourcc of a named format giving that format ("YUYV" is YUY2).
    static std::optional<KV_IMAGE_FORMAT> ImageFormatNamed(const std::string& name);
    // "none", "radtan"; "unknown" for a value the library does not name.
    static std::string DistortionModel(KV_DISTORTION_MODEL model);
};

}  // namespace kavelo
