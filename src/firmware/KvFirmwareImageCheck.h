// Judges a firmware image file without opening any device: what it is, what it carries and
// whether an upgrade would take it, with the very checks the upgraders make before they erase
// anything (their loaders and judges are called here, never copied). For a camera it adds what
// the camera's identity registers and boot-data header say, reading only.
//
// Kinds are told by content: the combined-image magic or a leading ':' (FX20, as the USB upgrade
// dispatches them), "CY" (FX3), a consistent QAPU image head (MCU firmware, or product
// information when it carries no firmware sections), a boot-data header of version 2 or 3 at the
// start (QAPO boot data). Only regular files are read, each kind under its own upgrader's bound.
#pragma once

#include <memory>
#include <string>

#include "KvFirmwareApi.h"

class KvCamera;
class KvKaveloCamera;

class KvFirmwareImageCheck {
public:
    // The results of KvCheckFirmwareImage and KvCheckFirmwareImageForCamera.
    static constexpr int kTaken = 0;
    static constexpr int kRefused = 1;
    static constexpr int kUnknown = -1;

    static int Check(const std::string& path, KvFirmwareImageInfo& info);
    static int CheckForCamera(const std::shared_ptr<KvCamera>& camera, const std::string& path,
                              KvFirmwareImageInfo& info);
    // Whether the MCU board `camera` reaches (a board without discovery, on its I2C bus) takes the
    // image as MCU firmware: the image's kind, then the board's MCU type and sensor, reading only.
    static int CheckForMcuBoard(KvKaveloCamera& camera, const std::string& path, KvFirmwareImageInfo& info);
    // The board's part of CheckForMcuBoard, for an image `info` already holds as Check judged it.
    static int JudgeForMcuBoard(KvKaveloCamera& camera, const std::string& path, KvFirmwareImageInfo& info);

private:
    static void JudgeFx3(const std::string& path, KvFirmwareImageInfo& info);
    static void JudgeFx20(const std::string& path, bool intelHex, KvFirmwareImageInfo& info);
    // False when the file is no QAPU image (not even a cut one).
    static bool JudgeQapu(const std::string& path, const unsigned char* head, std::size_t headLength,
                          KvFirmwareImageInfo& info);
    static void JudgeBootData(const std::string& path, KvFirmwareImageInfo& info);

    static void JudgeBridgeCamera(const KvKaveloCamera& camera, KvFirmwareImageInfo& info);
    static void JudgeMcuCamera(KvKaveloCamera& camera, const std::string& path, KvFirmwareImageInfo& info);
    static void JudgeBootDataCamera(KvKaveloCamera& camera, KvFirmwareImageInfo& info);
};
