// The FX20 reached over libusb in a context of its own: interface 0, vendor control requests.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "firmware/KvFX20UsbDevice.h"

struct libusb_context;
struct libusb_device_handle;

namespace KvFX20Internal {

class LinuxUsbDevice : public UsbDevice {
public:
    LinuxUsbDevice();
    ~LinuxUsbDevice() override;

    bool open(uint16_t vendorId, uint16_t productId) override;
    void close() override;
    bool isOpen() const override { return m_open; }
    int transferFpgaBitstream(const uint8_t* data, uint32_t size, std::function<void(int)> progress) override;
    int transferFx20Firmware(const uint8_t* data, uint32_t size, std::function<void(int)> progress) override;
    std::string getLastError() const override { return m_lastError; }

    // Stores the text as the last error and logs it.
    void setError(const std::string& text);
    // Opens only the device at this USB port ("1-1.4"); empty: the first with the IDs.
    void restrictToPort(std::string portText) { m_port = std::move(portText); }

private:
    struct ContextDeleter {
        void operator()(libusb_context* context) const;
    };

    int Request(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length, unsigned timeoutMs);
    int EraseFlash(uint32_t size);
    // The device with the IDs at the port this object is bound to, opened; null when none is.
    libusb_device_handle* OpenAtPort(uint16_t vendorId, uint16_t productId);

    std::unique_ptr<libusb_context, ContextDeleter> m_context;
    libusb_device_handle* m_handle = nullptr;
    std::string m_lastError;
    std::string m_port;
    bool m_open = false;
};

}  // namespace KvFX20Internal
