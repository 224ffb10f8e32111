// Programs the FX20 USB bridge and the FPGA behind it: the bitstream flash is erased and written,
// then the FX20 firmware is loaded into the bridge and started. Messages begin "[KvFX20] ".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class KvFX20FirmwareUpgrade {
public:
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
    int LoadFromSeparateFiles(std::string fpgaPath, std::string fx20Path);

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
