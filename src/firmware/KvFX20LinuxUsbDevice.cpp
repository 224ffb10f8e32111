/*
 * Drives the FX20 over libusb with vendor control transfers on interface 0. open finds the device
 * by IDs, or also by USB port, detaches any kernel driver and claims the interface; both transfer
 * methods require that open state. The FPGA path erases enough 64 KiB sectors, then sends
 * zero-padded 2048-byte chunks, each followed by a status read. The firmware path writes 512-byte
 * chunks to consecutive addresses from 0x10008000 and then sends a start request. Each failure
 * goes through setError, which keeps the text for getLastError.
 */
#include "firmware/KvFX20LinuxUsbDevice.h"

#include <libusb.h>

#include <algorithm>
#include <vector>

#include "firmware/FirmwareProgress.h"
#include "firmware/UsbPortText.h"
#include "foundation/KvLogger.h"

namespace KvFX20Internal {

namespace {

// Standard USB request-type bytes: vendor request to the device (0x40) and from the device (0xC0).
constexpr uint8_t kOut = 0x40;
constexpr uint8_t kIn = 0xC0;
constexpr uint8_t kFirmwareWrite = 0xA0;
constexpr uint8_t kFpgaChunk = 0xB2;
constexpr uint8_t kFpgaStatus = 0xB3;
constexpr uint8_t kSectorErase = 0xB4;
constexpr uint8_t kEraseStatus = 0xB5;
constexpr uint8_t kStart = 0xE0;
constexpr unsigned kTimeoutMs = 5000;
constexpr unsigned kStartTimeoutMs = 1000;
constexpr uint32_t kSectorSize = 65536;
constexpr uint32_t kFpgaChunkSize = 2048;
constexpr uint32_t kFirmwareChunkSize = 512;
constexpr uint32_t kFirmwareAddress = 0x10008000;
constexpr int kInterface = 0;
constexpr uint32_t kProgressEvery = 10;

// Whole percent of bytes sent. Example: 2048 of 5000 bytes gives 204800 / 5000 = 40. A size of 0
// never reaches this, since no chunk loop runs then.
int Percent(uint32_t sent, uint32_t size)
{
    return static_cast<int>(sent * 100u / size);
}

}  // namespace

// The destructor calls close first, and members are destroyed after its body, so any handle is
// closed before libusb_exit runs.
void LinuxUsbDevice::ContextDeleter::operator()(libusb_context* context) const
{
    libusb_exit(context);
}

LinuxUsbDevice::LinuxUsbDevice()
{
    libusb_context* context = nullptr;
    // If init fails, m_context stays empty and every later open fails with "USB library not
    // available".
    if (libusb_init(&context) == LIBUSB_SUCCESS)
        m_context.reset(context);
}

LinuxUsbDevice::~LinuxUsbDevice()
{
    close();
}

void LinuxUsbDevice::setError(const std::string& text)
{
    m_lastError = text;
    KvLogger::error("[KvFX20] {}", text);
}

bool LinuxUsbDevice::open(uint16_t vendorId, uint16_t productId)
{
    if (!m_context) {
        setError("USB library not available");
        return false;
    }
    // Releases and closes a handle from an earlier open, so reopening does not leave the interface
    // claimed twice.
    close();
    libusb_device_handle* handle = m_port.empty()
                                       ? libusb_open_device_with_vid_pid(m_context.get(), vendorId, productId)
                                       : OpenAtPort(vendorId, productId);
    if (handle == nullptr) {
        KvLogger::warn("[KvFX20] Device not found");
        return false;
    }
    // The detach result is not checked; only the claim below decides whether the open succeeds.
    if (libusb_kernel_driver_active(handle, kInterface) == 1)
        libusb_detach_kernel_driver(handle, kInterface);
    if (libusb_claim_interface(handle, kInterface) != LIBUSB_SUCCESS) {
        libusb_close(handle);
        setError("Failed to claim interface");
        return false;
    }
    m_handle = handle;
    m_open = true;
    KvLogger::info("[KvFX20] Device opened successfully");
    return true;
}

libusb_device_handle* LinuxUsbDevice::OpenAtPort(uint16_t vendorId, uint16_t productId)
{
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_context.get(), &list);
    if (count < 0)
        return nullptr;
    libusb_device_handle* handle = nullptr;
    // Stops at the first device that matches the IDs and the port and opens. A match that fails to
    // open leaves handle null, and the search goes on.
    for (ssize_t i = 0; i < count && handle == nullptr; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS || descriptor.idVendor != vendorId ||
            descriptor.idProduct != productId || UsbPortText(list[i]) != m_port)
            continue;
        if (libusb_open(list[i], &handle) != LIBUSB_SUCCESS)
            handle = nullptr;
    }
    libusb_free_device_list(list, 1);
    return handle;
}

void LinuxUsbDevice::close()
{
    if (m_handle != nullptr) {
        libusb_release_interface(m_handle, kInterface);
        libusb_close(m_handle);
        m_handle = nullptr;
    }
    m_open = false;
}

// Returns libusb's result: negative on error, otherwise the bytes transferred. Callers only test
// for a negative value.
int LinuxUsbDevice::Request(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                            uint16_t length, unsigned timeoutMs)
{
    return libusb_control_transfer(m_handle, requestType, request, value, index, data, length, timeoutMs);
}

int LinuxUsbDevice::EraseFlash(uint32_t size)
{
    // Rounds up to whole sectors. 100000 bytes gives (100000 + 65535) / 65536 = 2 sectors; 0 bytes
    // gives none.
    const uint32_t sectors = static_cast<uint32_t>((static_cast<uint64_t>(size) + kSectorSize - 1) / kSectorSize);
    for (uint32_t sector = 0; sector < sectors; ++sector) {
        if (Request(kOut, kSectorErase, 0, static_cast<uint16_t>(sector), nullptr, 0, kTimeoutMs) < 0) {
            setError("Flash erase (B4) failed at sector " + std::to_string(sector));
            return -1;
        }
        uint8_t status = 0;
        if (Request(kIn, kEraseStatus, 1, static_cast<uint16_t>(sector), &status, 1, kTimeoutMs) < 0) {
            setError("Flash erase status (B5) failed at sector " + std::to_string(sector));
            return -1;
        }
    }
    return 0;
}

int LinuxUsbDevice::transferFpgaBitstream(const uint8_t* data, uint32_t size, std::function<void(int)> progress)
{
    if (!m_open) {
        setError("Device not open");
        return -1;
    }
    KvLogger::info("[KvFX20] Starting FPGA bitstream transfer: {} bytes", size);
    if (EraseFlash(size) != 0)
        return -1;
    const uint32_t chunks = static_cast<uint32_t>((static_cast<uint64_t>(size) + kFpgaChunkSize - 1) / kFpgaChunkSize);
    std::vector<uint8_t> chunk(kFpgaChunkSize);
    std::vector<uint8_t> status(kFpgaChunkSize);
    for (uint32_t k = 0; k < chunks; ++k) {
        const uint32_t offset = k * kFpgaChunkSize;
        // The last chunk may be short. For 5000 bytes, chunk 2 starts at 4096 and holds 904 bytes;
        // the fill pads the rest of the buffer with zeros, so the device always gets 2048 bytes.
        const uint32_t real = std::min(kFpgaChunkSize, size - offset);
        std::fill(std::copy(data + offset, data + offset + real, chunk.begin()), chunk.end(), 0);
        if (Request(kOut, kFpgaChunk, 0, static_cast<uint16_t>(k), chunk.data(), kFpgaChunkSize, kTimeoutMs) < 0) {
            setError("FPGA transfer (B2) failed at offset " + std::to_string(offset));
            return -1;
        }
        if (Request(kIn, kFpgaStatus, 0, static_cast<uint16_t>(k), status.data(), kFpgaChunkSize, kTimeoutMs) < 0) {
            setError("FPGA status (B3) failed after offset " + std::to_string(offset));
            return -1;
        }
        // Progress goes out on chunks 0, 10, 20 and so on, and 100 always follows the loop.
        if (k % kProgressEvery == 0)
            ReportProgress(progress, Percent(offset + real, size));
    }
    ReportProgress(progress, 100);
    KvLogger::info("[KvFX20] FPGA bitstream transfer complete");
    return 0;
}

int LinuxUsbDevice::transferFx20Firmware(const uint8_t* data, uint32_t size, std::function<void(int)> progress)
{
    if (!m_open) {
        setError("Device not open");
        return -1;
    }
    KvLogger::info("[KvFX20] Starting FX20 firmware transfer: {} bytes", size);
    std::vector<uint8_t> chunk(kFirmwareChunkSize);
    const uint32_t chunks = (size + kFirmwareChunkSize - 1) / kFirmwareChunkSize;
    for (uint32_t k = 0; k < chunks; ++k) {
        const uint32_t offset = k * kFirmwareChunkSize;
        const uint32_t real = std::min(kFirmwareChunkSize, size - offset);
        std::copy(data + offset, data + offset + real, chunk.begin());
        // The 32-bit address is split across the request. For offset 1024, address 0x10008400 goes
        // out as value 0x8400 and index 0x1000.
        const uint32_t address = kFirmwareAddress + offset;
        // Only the real byte count is sent, so the last firmware chunk is not padded.
        if (Request(kOut, kFirmwareWrite, static_cast<uint16_t>(address & 0xFFFF), static_cast<uint16_t>(address >> 16),
                    chunk.data(), static_cast<uint16_t>(real), kTimeoutMs) < 0) {
            setError("FX20 transfer failed");
            return -1;
        }
        if (k % kProgressEvery == 0)
            ReportProgress(progress, Percent(offset + real, size));
    }
    ReportProgress(progress, 100);
    // Start request with a shorter timeout; its result does not change the return value.
    Request(kOut, kStart, 0, 0, nullptr, 0, kStartTimeoutMs);
    KvLogger::info("[KvFX20] FX20 firmware transfer complete");
    return 0;
}

}  // namespace KvFX20Internal
