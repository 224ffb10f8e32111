/*
 * Programs FX3 bridges waiting in their boot loader through the cyusb library, into RAM, I2C
 * EEPROM or SPI flash. Both entry points check their input, then Program opens the library and
 * walks every listed device. Each boot-loader bridge, filtered by the bound port if one is set, is
 * programmed and, on success, rebooted. The library is closed after the walk. The result is that
 * of the last bridge tried, or a library or target error that ends the walk early.
 */
#include "firmware/KvFX3FirmwareUpgradeLinux.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "firmware/BridgeUsbIds.h"
#include "firmware/CyUsbLibrary.h"
#include "firmware/Fx3Download.h"
#include "base/KvInputFile.h"
#include "foundation/KvLogger.h"
#include "foundation/KvSleep.h"

namespace {

constexpr const char* kFunction = "StartFX3FWUpgrade";
constexpr uint16_t kCypressVendor = kCypressVendorId;
constexpr int kOpenTries = 5;
constexpr uint32_t kOneSecondUs = 1000000;
constexpr uint32_t kRebootDelayUs = 100000;
constexpr int kInvalidTarget = -22;

// True only for product IDs that kBridgeUsbIds marks as an FX3 boot loader; any other device is
// skipped.
bool IsBootProduct(int productId)
{
    for (const BridgeUsbId& id : kBridgeUsbIds)
        if (id.fx3Boot && id.productId == productId)
            return true;
    return false;
}

int OpenDevices()
{
    // Five tries, one second apart. Returns 0 when none finds a device.
    for (int attempt = 1; attempt <= kOpenTries; ++attempt) {
        const int count = cyusb_open();
        if (count > 0)
            return count;
        KvLogger::error("[{}][{}] No devices found, attempt {} of 5", kFunction, __LINE__, attempt);
        KvSleepMicroseconds(kOneSecondUs);
    }
    return 0;
}

int Download(KV_FX3_FW_TARGET target, CyUsbHandle& handle, const Fx3Image& image,
             const std::function<void(int)>& progress)
{
    // handle is passed by reference because a download may replace it; the caller detects this by
    // comparing with the handle it passed.
    switch (target) {
    case FW_TARGET_I2C: return fx3_i2cboot_download(handle, image, progress);
    case FW_TARGET_SPI: return fx3_spiboot_download(handle, image, progress);
    case FW_TARGET_RAM: return fx3_usbboot_download(handle, image, progress);
    // An unknown target is rejected here as -22, only after a device has been found and opened.
    default: return kInvalidTarget;
    }
}

void Reboot(CyUsbHandle handle)
{
    uint8_t value = 0;
    cyusb_control_transfer(handle, Fx3Request::kOut, Fx3Request::kReboot, 0, 0, &value, 1,
                           Fx3Request::kRebootTimeoutMs);
}

void LogFailure(int result)
{
    KvLogger::error("[{}][{}] Error: FX3 firmware programming failed", kFunction, __LINE__);
    // Codes 1 to 9 are printed as they are; any other failure, negative ones included, is logged
    // as -1.
    if (result >= 1 && result <= 9)
        KvLogger::error("[{}][{}] Error: Firmware download failed unexpectedly with error code: {}", kFunction,
                        __LINE__, result);
    else
        KvLogger::error("[{}][{}] Error: Firmware download failed unexpectedly with error code: -1 (unknown error)",
                        kFunction, __LINE__);
}

}  // namespace

int KvFX3FirmwareUpgradeLinux::StartFX3FWUpgrade(KV_FX3_FW_TARGET target, std::string path,
                                                 std::function<void(int)> progress)
{
    if (path.empty()) {
        KvLogger::error("[{}][{}] Firmware binary or target not specified", kFunction, __LINE__);
        return -1;
    }
    if (!KvInputFile().Open(path)) {
        // errno is saved before logging, which could overwrite it.
        const int error = errno;
        KvLogger::error("[{}][{}] Cannot open firmware file '{}': {}", kFunction, __LINE__, path,
                        std::strerror(error));
        return -1;
    }
    // The target is checked after the file, so an unopenable file is reported first.
    if (target == FW_TARGET_NONE) {
        KvLogger::error("[{}][{}] Firmware binary or target not specified", kFunction, __LINE__);
        return -1;
    }
    // Read once: every device found gets the same bytes, whatever becomes of the file meanwhile.
    return Program(target, Fx3Image::FromFile(path), progress);
}

int KvFX3FirmwareUpgradeLinux::StartFX3FWUpgradeFromData(KV_FX3_FW_TARGET target, const std::vector<uint8_t>& image,
                                                         std::function<void(int)> progress, const std::string& name)
{
    if (target == FW_TARGET_NONE) {
        KvLogger::error("[{}][{}] Firmware binary or target not specified", kFunction, __LINE__);
        return -1;
    }
    return Program(target, Fx3Image::FromBytes(image, name), progress);
}

int KvFX3FirmwareUpgradeLinux::Program(KV_FX3_FW_TARGET target, const Fx3Image& image,
                                       const std::function<void(int)>& progress)
{
    const int count = OpenDevices();
    if (count <= 0)
        return CyUsbLibrary::kErrorNoDevice;
    KvLogger::info("[{}][{}] Found {} device(s)", kFunction, __LINE__, count);
    const int result = ProgramDevices(count, target, image, progress);
    cyusb_close();
    return result;
}

int KvFX3FirmwareUpgradeLinux::ProgramDevices(int count, KV_FX3_FW_TARGET target, const Fx3Image& image,
                                              const std::function<void(int)>& progress)
{
    // Stays 0 when no boot-loader bridge is programmed; otherwise it holds only the last bridge's
    // result.
    int result = 0;
    bool portFound = false;
    for (int index = 0; index < count; ++index) {
        CyUsbHandle handle = cyusb_gethandle(index);
        if (!handle) {
            KvLogger::error("[{}][{}] Error: Failed to get device", kFunction, __LINE__);
            continue;
        }
        KvLogger::info("[{}][{}] Found device {}", kFunction, __LINE__, index);
        const int productId = cyusb_getproduct(handle);
        if (!IsBootProduct(productId))
            continue;
        // When a port is bound, bridges elsewhere are skipped; portFound records that one at the
        // port was seen.
        if (!m_port.empty() && CyUsbInstance().GetPortText(handle) != m_port)
            continue;
        portFound = true;
        // An initialisation or no-device error from this open ends the whole walk at once and is
        // returned unchanged.
        const int opened = cyusb_open(kCypressVendor, static_cast<uint16_t>(productId));
        if (opened == CyUsbLibrary::kErrorInit) {
            KvLogger::error("[{}][{}] Error in initializing libusb library", kFunction, __LINE__);
            return CyUsbLibrary::kErrorInit;
        }
        if (opened == CyUsbLibrary::kErrorNoDevice) {
            KvLogger::error("[{}][{}] No devices found", kFunction, __LINE__);
            return CyUsbLibrary::kErrorNoDevice;
        }
        const CyUsbHandle original = handle;
        result = Download(target, handle, image, progress);
        if (result == kInvalidTarget) {
            KvLogger::error("[{}][{}] Error: Invalid target specified", kFunction, __LINE__);
            return kInvalidTarget;
        }
        if (result == 0) {
            KvLogger::info("[{}][{}] FX3 firmware programming completed", kFunction, __LINE__);
            // Waits 100 ms before sending the reboot request, whose result is not checked.
            KvSleepMicroseconds(kRebootDelayUs);
            Reboot(handle);
        } else {
            LogFailure(result);
        }
        // Loading the flash programmer reopened the library: the rest of the old list is gone.
        if (handle != original)
            break;
    }
    // Bound to one port, the other bridges opened say nothing about it: none there is a failure.
    if (!m_port.empty() && !portFound) {
        KvLogger::error("[{}][{}] No devices found", kFunction, __LINE__);
        return CyUsbLibrary::kErrorNoDevice;
    }
    return result;
}
