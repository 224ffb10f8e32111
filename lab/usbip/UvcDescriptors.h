// The descriptors of the lab's USB camera: a high-speed composite device with one UVC 1.1 video
// function, made of a video-control interface (camera terminal 1, processing unit 2, the maker's
// extension unit 3, output terminal 4) and a video-streaming interface with one bulk IN endpoint
// carrying the formats of StreamFormats.h.
#pragma once

#include "StreamFormats.h"

#include <cstdint>
#include <string>
#include <vector>

struct UvcIdentity {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t release = 0x0100;  // bcdDevice
    std::string manufacturer;
    std::string product;
    std::string serial;
};

class UvcDescriptors {
public:
    static constexpr std::uint8_t kControlInterface = 0;
    static constexpr std::uint8_t kStreamingInterface = 1;
    static constexpr std::uint8_t kCameraTerminal = 1;
    static constexpr std::uint8_t kProcessingUnit = 2;
    static constexpr std::uint8_t kExtensionUnit = 3;
    static constexpr std::uint8_t kOutputTerminal = 4;
    static constexpr std::uint8_t kStreamingEndpoint = 0x81;
    static constexpr std::uint16_t kBulkPacketSize = 512;
    static constexpr std::uint32_t kClockFrequency = 48000000;

    UvcDescriptors(const UvcIdentity& identity, const std::vector<StreamFormat>& formats,
                   const std::vector<std::uint8_t>& extensionSelectors);

    const std::vector<std::uint8_t>& device() const { return device_; }
    const std::vector<std::uint8_t>& configuration() const { return configuration_; }
    // String descriptor `index` (0: the language list); empty when there is none.
    std::vector<std::uint8_t> string(std::uint8_t index) const;

    // Largest frame of a format and size, in bytes (its dwMaxVideoFrameBufferSize).
    static std::uint32_t frameBufferSize(const StreamFormat& format, const FrameSize& size);

private:
    std::vector<std::uint8_t> controlInterface(const std::vector<std::uint8_t>& extensionSelectors) const;
    std::vector<std::uint8_t> streamingInterface(const std::vector<StreamFormat>& formats) const;

    UvcIdentity identity_;
    std::vector<std::uint8_t> device_;
    std::vector<std::uint8_t> configuration_;
};
