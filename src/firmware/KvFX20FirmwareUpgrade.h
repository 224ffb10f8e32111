// Programs the FX20 USB bridge and the FPGA behind it: the bitstream flash is erased and written,
// then the FX20 firmware is loaded into the bridge and started. Messages begin "[KvFX20] ".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "firmware/KvFX20BuildResult.h"

class KvFX20ImageBuilder;

class KvFX20FirmwareUpgrade {
public:
    // How an upgrade reads its file.
    enum class ImageSource { Combined, Fx20Hex, Fx20Binary };
    KvFX20FirmwareUpgrade();
    virtual ~KvFX20FirmwareUpgrade();
    KvFX20FirmwareUpgrade(const KvFX20FirmwareUpgrade&) = delete;
    KvFX20FirmwareUpgrade& operator=(const KvFX20FirmwareUpgrade&) = delete;

    // Kept for the caller; programming finds the device by its IDs and uses fixed time-outs.
    void setTargetSerial(const std::string& serial);
    void setTimeout(uint32_t milliseconds);
    std::string getLastError() const;

    // From a combined image; 0 or -1.
    int StartFX20FWUpgrade(std::string path, std::function<void(int)> progress);
    // From a separate FPGA bitstream or FX20 firmware file (plain or Intel HEX), validated as the
    // parts of a combined image are; 0 or -1.
    int StartFPGAUpgrade(std::string path, std::function<void(int)> progress);
    int StartFX20OnlyUpgrade(std::string path, std::function<void(int)> progress);
    // The same, the file read as Intel HEX (or as plain bytes) whatever its name ends in.
    int StartFX20OnlyUpgrade(std::string path, std::function<void(int)> progress, bool readAsIntelHex);
    // The same two upgrades from an image already in memory; `name` stands for it in messages
    // (its file's path).
    int StartFX20FWUpgradeFromData(const std::vector<uint8_t>& image, std::function<void(int)> progress,
                                   const std::string& name);
    int StartFX20OnlyUpgradeFromData(const std::vector<uint8_t>& image, std::function<void(int)> progress,
                                     bool readAsIntelHex, const std::string& name);
    int LoadFromSeparateFiles(std::string fpgaPath, std::string fx20Path);

    // Programs only the FX20 at this USB port ("1-1.4"); empty: the first one found.
    void RestrictToPort(std::string portText);

    // Loads and validates the file into `builder` as an upgrade does before it opens the device.
    // False with the upgrade's error text in `error` ("Failed to load combined image: Image CRC
    // mismatch"), the builder's last error message in `detail` ("Header CRC mismatch") and the
    // load's result in `loaded` (Success when only the validation failed). Logs nothing.
    static bool PrepareImage(const std::string& path, ImageSource source, KvFX20ImageBuilder& builder,
                             std::string& error, std::string& detail, KvFX20BuildResult& loaded);
    // The same for an image in memory.
    static bool PrepareImageData(const std::vector<uint8_t>& image, ImageSource source, KvFX20ImageBuilder& builder,
                                 std::string& error, std::string& detail, KvFX20BuildResult& loaded);

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
