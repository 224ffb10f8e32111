// Field names of the QAPU register space: the camera MCU's registers and the boot-data header and
// profile byte the MCU exposes from register 0x4000 on. Internal linkage: every including source
// file holds its own copy.
#pragma once

#include <string>
#include <unordered_map>

#include "models/KvDecodeRegister.h"

namespace KvQAPURegister {

using RegisterTable = std::unordered_map<std::string, KvDecodeRegister::KvRegisterInfo>;

static const RegisterTable CameraInfo = {
    {"Year", {0x3000, 15, 8}},
    {"Month", {0x3000, 7, 8}},
    {"Revision", {0x3002, 15, 8}},
    {"Build", {0x3002, 7, 8}},
    {"Boot_State", {0x3004, 7, 8}},
    {"Check_State", {0x3006, 15, 8}},
    {"Check_Setup", {0x3006, 7, 8}},
    {"Sensor_Chip_ID", {0x3008, 15, 16}},
    {"Sensor_Custom_ID", {0x300A, 15, 16}},
};

static const RegisterTable CameraProfile = {
    {"Framerate", {0x310A, 7, 8}},
    {"Height", {0x3102, 15, 16}},
    {"PixelFormat", {0x3104, 7, 8}},
    {"Width", {0x3100, 15, 16}},
    {"Throughput", {0x3108, 15, 16}},
};

static const RegisterTable ISPCtrl = {
    {"ExposureGain", {0x3124, 7, 8}},
    {"ExposureMode", {0x3116, 7, 8}},
    {"ExposureTime", {0x3118, 15, 32}},
    {"ExposureMinTime", {0x310C, 15, 32}},
    {"ExposureMaxTime", {0x3110, 15, 32}},
    {"WhiteBalanceMode", {0x3136, 7, 8}},
    {"WhiteBalanceTemperature", {0x3138, 15, 16}},
    {"BacklightCompensation", {0x3130, 15, 16}},
    {"Brightness", {0x313E, 15, 16}},
    {"JpegQual", {0x3180, 7, 8}},
    {"Contrast", {0x3144, 15, 16}},
    {"Denoise", {0x3156, 15, 16}},
    {"SpecialEffectMode", {0x3164, 7, 8}},
    {"FlipMode", {0x3162, 7, 8}},
    {"FlickMode", {0x317C, 6, 7}},
    {"Gamma", {0x3150, 15, 16}},
    {"Saturation", {0x314A, 15, 16}},
    {"Sharpness", {0x315C, 15, 16}},
    {"Zoom", {0x3168, 15, 16}},
    {"Pan", {0x316E, 15, 16}},
    {"Tilt", {0x3170, 15, 16}},
    {"MIPIFreq", {0x317E, 15, 16}},
};

// The version-3 boot-data header as the MCU mirrors it from 0x4000 on.
static const RegisterTable ISPHeader = {
    {"HeaderVersion", {0x4000, 15, 8}},
    {"ContentOffset", {0x4000, 7, 16}},
    {"SensorType", {0x4002, 7, 16}},
    {"SensorFuseID", {0x4004, 7, 128}},
    {"ProductName", {0x4014, 7, 512}},
    {"LensID", {0x4054, 7, 128}},
    {"FixChecksum", {0x4064, 7, 16}},
    {"ZTFWVersion", {0x4066, 7, 16}},
    {"VendorFWVersion", {0x4068, 7, 16}},
    {"CustomNumber", {0x406A, 7, 16}},
    {"BuildDate", {0x406C, 7, 32}},
    {"MIPIDataRate", {0x4072, 7, 16}},
    {"ContentLength", {0x4074, 7, 32}},
    {"ContentChecksum", {0x4078, 7, 16}},
    {"TotalChecksum", {0x407A, 7, 16}},
    {"ProfileCheck", {0x4100, 15, 8}},
};

} // namespace KvQAPURegister
