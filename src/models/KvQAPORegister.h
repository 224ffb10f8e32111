// Field names of the QAPO register space: the AP1302 ISP's registers and the byte offsets of the
// boot-data header kept in the board's EEPROM. Internal linkage: every including source file holds
// its own copy.
#pragma once

#include <string>
#include <unordered_map>

#include "models/KvDecodeRegister.h"

namespace KvQAPORegister {

using RegisterTable = std::unordered_map<std::string, KvDecodeRegister::KvRegisterInfo>;

static const RegisterTable CameraProfile = {
    {"Framerate", {0x2020, 15, 8}},
    {"Height", {0x2002, 15, 16}},
    {"PixelFormat", {0x2012, 7, 8}},
    {"Width", {0x2000, 15, 16}},
    {"Throughput", {0x6132, 15, 10}},
};

static const RegisterTable ISPCtrl = {
    // msb 16: the gain sits in bits 16..9 of its register.
    {"ExposureGain", {0x5006, 16, 8}},
    {"ExposureMode", {0x5002, 3, 4}},
    {"ExposureTime", {0x500C, 15, 32}},
    {"ExposureMinTime", {0x2024, 15, 32}},
    {"ExposureMaxTime", {0x2028, 15, 32}},
    {"WhiteBalanceMode", {0x5100, 3, 4}},
    {"WhiteBalanceTemperature", {0x510A, 15, 16}},
    {"BacklightCompensation", {0x501A, 15, 16}},
    {"Brightness", {0x7000, 15, 16}},
    {"JpegQual", {0x1018, 7, 8}},
    {"Contrast", {0x7002, 15, 16}},
    {"Denoise", {0x700C, 15, 16}},
    {"SpecialEffectMode", {0x1016, 3, 4}},
    {"FlipMode", {0x100C, 2, 3}},
    {"FlickMode", {0x5440, 15, 16}},
    {"Gamma", {0x700A, 15, 16}},
    {"Saturation", {0x7006, 15, 16}},
    {"Sharpness", {0x7010, 15, 16}},
    {"Zoom", {0x1010, 15, 16}},
    {"Pan", {0x118C, 15, 16}},
    {"Tilt", {0x118E, 15, 16}},
    {"MIPIFreq", {0x6034, 15, 16}},
};

// Byte offsets of the version-3 boot-data header, laid over 16-bit words.
static const RegisterTable ISPHeader = {
    {"HeaderVersion", {0x0000, 15, 8}},
    {"ContentOffset", {0x0000, 7, 16}},
    {"SensorType", {0x0002, 7, 16}},
    {"SensorFuseID", {0x0004, 7, 128}},
    {"ProductName", {0x0014, 7, 512}},
    {"LensID", {0x0054, 7, 128}},
    {"FixChecksum", {0x0064, 7, 16}},
    {"ZTFWVersion", {0x0066, 7, 16}},
    {"VendorFWVersion", {0x0068, 7, 16}},
    {"CustomNumber", {0x006A, 7, 16}},
    {"BuildDate", {0x006C, 7, 32}},
    {"MIPIDataRate", {0x0072, 7, 16}},
    {"ContentLength", {0x0074, 7, 32}},
    {"ContentChecksum", {0x0078, 7, 16}},
    {"TotalChecksum", {0x007A, 7, 16}},
    {"ProfileCheck", {0x007C, 7, 8}},
};

} // namespace KvQAPORegister
