// The USB transport of the FX20 programmer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace KvFX20Internal {

class UsbDevice {
public:
    UsbDevice() = default;
    virtual ~UsbDevice() = default;
    UsbDevice(const UsbDevice&) = delete;
    UsbDevice& operator=(const UsbDevice&) = delete;

    virtual bool open(uint16_t vendorId, uint16_t productId) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // 0, or -1 with the last error set.
    virtual int transferFpgaBitstream(const uint8_t* data, uint32_t size, std::function<void(int)> progress) = 0;
    virtual int transferFx20Firmware(const uint8_t* data, uint32_t size, std::function<void(int)> progress) = 0;
    virtual std::string getLastError() const = 0;
};

}  // namespace KvFX20Internal
