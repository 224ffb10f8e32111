/*
 * Builds the camera's device and configuration descriptors once, in the constructor, as byte
 * vectors. Sized() puts a length byte in front of each descriptor body. Where a total length
 * covers later descriptors, it is patched in after they are appended. The configuration is an
 * interface association, then the video-control interface with its units, then the streaming
 * interface with its formats, frames and endpoint. String descriptors are built per request from
 * the stored identity.
 */
#include "UvcDescriptors.h"

#include <algorithm>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kInterfaceType = 0x04;
constexpr std::uint8_t kEndpointType = 0x05;
constexpr std::uint8_t kAssociationType = 0x0B;
constexpr std::uint8_t kClassInterfaceType = 0x24;
constexpr std::uint8_t kVideoClass = 0x0E;
constexpr std::uint8_t kVideoControl = 0x01;
constexpr std::uint8_t kVideoStreaming = 0x02;
constexpr std::uint8_t kFunctionString = 2;  // the product's name names the function too

// GUIDs as they stand in descriptors (the first three fields little-endian).
constexpr std::uint8_t kYuy2Guid[16] = {'Y', 'U', 'Y', '2', 0x00, 0x00, 0x10, 0x00,
                                        0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// The extension unit's own code: the library reaches the unit by its number, not by this.
constexpr std::uint8_t kExtensionGuid[16] = {0x4b, 0x61, 0x76, 0x65, 0x6c, 0x6f, 0x4c, 0x61,
                                             0x62, 0x58, 0x55, 0x00, 0x00, 0x00, 0x00, 0x03};

// USB descriptor fields are little-endian.
void Put16(Bytes& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(Bytes& out, std::uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void Append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// A descriptor whose first byte is its own length.
Bytes Sized(Bytes body)
{
    // The length byte counts itself, so a body must stay under 255 bytes.
    body.insert(body.begin(), static_cast<std::uint8_t>(body.size() + 1));
    return body;
}

// Builds one frame descriptor: index, capabilities, width, height, minimum and maximum bit rate,
// buffer size, default interval, then the discrete intervals.
Bytes Frame(std::uint8_t subtype, std::uint8_t index, const StreamFormat& format, const FrameSize& size)
{
    const std::uint32_t bufferSize = UvcDescriptors::frameBufferSize(format, size);
    Bytes frame = {kClassInterfaceType, subtype, index, 0};
    Put16(frame, size.width);
    Put16(frame, size.height);
    const std::uint32_t fastest = size.intervals.front();
    const std::uint32_t slowest = size.intervals.back();
    // Bits per frame times frames per second, with 10,000,000 / interval as the rate. For example,
    // 640×480 at 666666 is 4,915,200 bits at 15 fps, about 73.7 million. front() and back() are
    // taken as fastest and slowest, so the intervals are expected in rising order and non-empty.
    Put32(frame, static_cast<std::uint32_t>(8ull * bufferSize * 10000000ull / slowest));
    Put32(frame, static_cast<std::uint32_t>(8ull * bufferSize * 10000000ull / fastest));
    Put32(frame, bufferSize);
    Put32(frame, fastest);
    frame.push_back(static_cast<std::uint8_t>(size.intervals.size()));
    for (std::uint32_t interval : size.intervals)
        Put32(frame, interval);
    return Sized(frame);
}

}  // namespace

std::uint32_t UvcDescriptors::frameBufferSize(const StreamFormat&, const FrameSize& size)
{
    // Two bytes per pixel for every format. For example, 640×480 gives 614400.
    return static_cast<std::uint32_t>(size.width) * size.height * 2;
}

UvcDescriptors::UvcDescriptors(const UvcIdentity& identity, const std::vector<StreamFormat>& formats,
                               const std::vector<std::uint8_t>& extensionSelectors)
    : identity_(identity)
{
    // A composite device whose function an interface association groups (class EF/02/01).
    device_ = Sized({0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 64});
    Put16(device_, identity.vendorId);
    Put16(device_, identity.productId);
    Put16(device_, identity.release);
    // String indices 1 to 3 for manufacturer, product and serial, then one configuration.
    device_.insert(device_.end(), {1, 2, 3, 1});
    // The fields appended after Sized() leave its length byte stale, so it is set to the final 18.
    device_[0] = static_cast<std::uint8_t>(device_.size());

    // Association of interfaces 0 and 1 as one video function, subclass 0x03 being the interface
    // collection.
    Bytes body = Sized({kAssociationType, kControlInterface, 2, kVideoClass, 0x03, 0x00, kFunctionString});
    Append(body, controlInterface(extensionSelectors));
    Append(body, streamingInterface(formats));
    // Self-powered, at most 500 mA.
    configuration_ = Sized({0x02, 0, 0, 2, 1, 0, 0xC0, 250});
    Append(configuration_, body);
    // wTotalLength is patched only once the whole body is in.
    configuration_[2] = static_cast<std::uint8_t>(configuration_.size());
    configuration_[3] = static_cast<std::uint8_t>(configuration_.size() >> 8);
}

Bytes UvcDescriptors::controlInterface(const std::vector<std::uint8_t>& extensionSelectors) const
{
    // No interrupt endpoint: the camera sends no status events.
    Bytes out = Sized({kInterfaceType, kControlInterface, 0, 0, kVideoClass, kVideoControl, 0x00, kFunctionString});

    Bytes units;
    // Camera terminal: no controls of its own (the maker's go through the extension unit).
    Bytes camera = {kClassInterfaceType, 0x02, kCameraTerminal};
    // Type 0x0201 is the camera input terminal; the zeros are the associated terminal, the string
    // and the three focal-length fields, then a 3-byte control bitmap of zero.
    Put16(camera, 0x0201);
    camera.insert(camera.end(), {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0});
    Append(units, Sized(camera));
    Bytes processing = {kClassInterfaceType, 0x05, kProcessingUnit, kCameraTerminal};
    Put16(processing, 0);
    // Control size 2 with an empty bitmap, no string, no video standards.
    processing.insert(processing.end(), {2, 0, 0, 0, 0});
    Append(units, Sized(processing));
    std::uint16_t controls = 0;
    // Selector n sets bit n-1. For example, selectors {1, 3} give 0x0005; the bitmap holds
    // selectors 1 to 16.
    for (std::uint8_t selector : extensionSelectors)
        controls |= static_cast<std::uint16_t>(1u << (selector - 1));
    Bytes extension = {kClassInterfaceType, 0x06, kExtensionUnit};
    extension.insert(extension.end(), std::begin(kExtensionGuid), std::end(kExtensionGuid));
    // Control count, one input pin sourced from the processing unit, and a 2-byte bitmap.
    extension.insert(extension.end(), {static_cast<std::uint8_t>(extensionSelectors.size()), 1, kProcessingUnit, 2});
    Put16(extension, controls);
    extension.push_back(0);
    Append(units, Sized(extension));
    Bytes output = {kClassInterfaceType, 0x03, kOutputTerminal};
    Put16(output, 0x0101);
    // Type 0x0101 is the streaming output terminal, fed by the extension unit, which closes the
    // chain from terminal 1 to 4.
    output.insert(output.end(), {0, kExtensionUnit, 0});
    Append(units, Sized(output));

    Bytes header = {kClassInterfaceType, 0x01};
    Put16(header, 0x0110);
    // 12 fixed bytes plus one interface number.
    const std::size_t headerLength = 13;
    Put16(header, static_cast<std::uint32_t>(headerLength + units.size()));
    Put32(header, kClockFrequency);
    header.insert(header.end(), {1, kStreamingInterface});
    Append(out, Sized(header));
    Append(out, units);
    return out;
}

Bytes UvcDescriptors::streamingInterface(const std::vector<StreamFormat>& formats) const
{
    // Streaming interface, alternate 0, one endpoint.
    Bytes out = Sized({kInterfaceType, kStreamingInterface, 0, 1, kVideoClass, kVideoStreaming, 0x00, 0});

    Bytes classSpecific;
    std::uint8_t formatIndex = 0;
    for (const StreamFormat& format : formats) {
        ++formatIndex;
        const auto frames = static_cast<std::uint8_t>(format.sizes.size());
        if (format.compressed) {
            // Fixed-size samples, first frame the default, no aspect ratio, progressive.
            Append(classSpecific, Sized({kClassInterfaceType, 0x06, formatIndex, frames, 0x01, 1, 0, 0, 0, 0}));
        } else {
            Bytes uncompressed = {kClassInterfaceType, 0x04, formatIndex, frames};
            uncompressed.insert(uncompressed.end(), std::begin(kYuy2Guid), std::end(kYuy2Guid));
            // 16 bits per pixel, frame 1 the default, no aspect ratio, no interlace flags, no copy
            // protection.
            uncompressed.insert(uncompressed.end(), {16, 1, 0, 0, 0, 0});
            Append(classSpecific, Sized(uncompressed));
        }
        std::uint8_t frameIndex = 0;
        for (const FrameSize& size : format.sizes)
            Append(classSpecific, Frame(format.compressed ? 0x07 : 0x05, ++frameIndex, format, size));
    }

    // Input header: the formats, the endpoint, output terminal 4, no still images or triggers.
    Bytes header = {kClassInterfaceType, 0x01, static_cast<std::uint8_t>(formats.size())};
    // One control byte per format after 13 fixed bytes.
    const std::size_t headerLength = 13 + formats.size();
    Put16(header, static_cast<std::uint32_t>(headerLength + classSpecific.size()));
    header.insert(header.end(), {kStreamingEndpoint, 0, kOutputTerminal, 0, 0, 0, 1});
    header.insert(header.end(), formats.size(), 0);
    Append(out, Sized(header));
    Append(out, classSpecific);

    // Bulk endpoint, 512-byte packets, interval 0.
    Bytes endpoint = {kEndpointType, kStreamingEndpoint, 0x02};
    Put16(endpoint, kBulkPacketSize);
    endpoint.push_back(0);
    Append(out, Sized(endpoint));
    return out;
}

Bytes UvcDescriptors::string(std::uint8_t index) const
{
    // The only language offered is 0x0409.
    if (index == 0)
        return {4, 0x03, 0x09, 0x04};
    const std::string* text = index == 1 ? &identity_.manufacturer
                              : index == 2 ? &identity_.product
                              : index == 3 ? &identity_.serial
                                           : nullptr;
    if (!text)
        return {};
    Bytes out = {0, 0x03};
    for (char c : *text)
        Put16(out, static_cast<std::uint8_t>(c));
    // Capped at 254 so the length fits its byte and stays even. For example, a 200-character name
    // gives 402 bytes and is cut to 126 characters.
    out[0] = static_cast<std::uint8_t>(std::min<std::size_t>(out.size(), 254));
    out.resize(out[0]);
    return out;
}
