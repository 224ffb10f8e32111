// Judges a firmware image file without opening any device: what it is, what it carries and
// whether an upgrade would take it, with the very checks the upgraders make before they erase
// anything (their loaders and judges are called here, never copied). For a camera it adds what
// the camera's identity registers and boot-data header say, reading only.
//
// Kinds are told by content: the combined-image magic or a leading ':' (FX20, as the USB upgrade
// dispatches them), "CY" (FX3), a consistent QAPU image head (MCU firmware, or product
// information when it carries no firmware sections), a boot-data header of version 2 or 3 at the
// start (QAPO boot data). Every judge works on bytes in memory: a file is read once, whole (only a
// regular file, and no more than the largest image an upgrader takes), and judged as the same
// bytes handed over directly are, each kind under its own upgrader's bound.
#pragma once

#include <memory>
#include <cstdint>
#include <string>
#include <vector>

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
    // The same judgements of an image in memory.
    static int CheckData(const std::vector<uint8_t>& image, KvFirmwareImageInfo& info);
    static int CheckDataForCamera(const std::shared_ptr<KvCamera>& camera, const std::vector<uint8_t>& image,
                                  KvFirmwareImageInfo& info);
    // Whether the MCU board `camera` reaches (a board without discovery, on its I2C bus) takes the
    // image as MCU firmware: the image's kind, then the board's MCU type and sensor, reading only.
    static int CheckForMcuBoard(KvKaveloCamera& camera, const std::string& path, KvFirmwareImageInfo& info);
    static int CheckDataForMcuBoard(KvKaveloCamera& camera, const std::vector<uint8_t>& image,
                                    KvFirmwareImageInfo& info);
    // The board's part of CheckDataForMcuBoard, for an image `info` already holds as CheckData judged it.
    static int JudgeForMcuBoard(KvKaveloCamera& camera, const std::vector<uint8_t>& image, KvFirmwareImageInfo& info);

private:
    // Check, keeping the bytes it judged in `image` (empty when the file was not read).
    static int CheckFile(const std::string& path, KvFirmwareImageInfo& info, std::vector<uint8_t>& image);
    // What the camera makes of an image judged alone (`result`); a camera refused is logged under `who`.
    static int JudgeForCamera(const char* who, const std::shared_ptr<KvCamera>& camera,
                              const std::vector<uint8_t>& image, int result, KvFirmwareImageInfo& info);
    static void JudgeFx3(const std::vector<uint8_t>& image, KvFirmwareImageInfo& info);
    static void JudgeFx20(const std::vector<uint8_t>& image, bool intelHex, KvFirmwareImageInfo& info);
    // False when the bytes are no QAPU image (not even a cut one). With `oversize` given, `image`
    // is the head of a file larger than any upgrade takes, refused with that text once its kind
    // is known.
    static bool JudgeQapu(const std::vector<uint8_t>& image, KvFirmwareImageInfo& info, const std::string& oversize);
    // A file refused by its size before it was read: the kind its head tells, refused in the words
    // of that kind's upgrade.
    static int JudgeOversize(const std::string& path, KvFirmwareImageInfo& info);
    static void JudgeBootData(const std::vector<uint8_t>& image, KvFirmwareImageInfo& info);

    static void JudgeBridgeCamera(const KvKaveloCamera& camera, KvFirmwareImageInfo& info);
    static void JudgeMcuCamera(KvKaveloCamera& camera, const std::vector<uint8_t>& image, KvFirmwareImageInfo& info);
    static void JudgeBootDataCamera(KvKaveloCamera& camera, KvFirmwareImageInfo& info);
};
