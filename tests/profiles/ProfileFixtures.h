// Shared pieces of the profile tests: boot-data headers with the fields the profile code reads, and
// 80-byte on-sensor profile images written field by field at their byte offsets (little-endian).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KvTypes.h"
#include "harness/Bytes.h"

namespace profiletest {

using kvtest::Bytes;

inline Bytes HeaderV3(uint16_t contentOffset = 0x0100, uint32_t contentLen = 0x3F00)
{
    KvHeaderV3 header{};
    header.headerVersion = 3;
    header.contentOffset = contentOffset;
    header.contentLen = contentLen;
    Bytes out(sizeof(header));
    std::memcpy(out.data(), &header, sizeof(header));
    return out;
}

class Image {
public:
    Image& b(std::size_t offset, uint8_t value)
    {
        bytes[offset] = value;
        return *this;
    }
    Image& w(std::size_t offset, uint16_t value)
    {
        bytes[offset] = static_cast<uint8_t>(value);
        bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
        return *this;
    }
    Image& d(std::size_t offset, uint32_t value)
    {
        for (std::size_t i = 0; i < 4; ++i)
            bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        return *this;
    }

    Bytes bytes = Bytes(80, 0);
};

// Every field set, the reserved bytes too; the stored checksum 0x113D is the sum of bytes 0-77.
inline Image EveryRowImage()
{
    Image image;
    image.b(0, 1).b(1, 0xAA).b(2, 0xBB).w(3, 1920).w(5, 1080).b(7, 0x50).b(8, 0x11).w(9, 0x1234).b(11, 30);
    image.d(12, 100).d(16, 33000).b(22, 0x09).d(23, 0x12345).b(27, 16).w(28, 0x1000).b(30, 0x0F).w(31, 5000);
    image.w(33, 0x0800).w(35, 0x6000).w(37, 0x1800).w(39, 0x2333).w(41, 0x3000).w(43, 0x1000);
    image.b(45, 0xFE).b(46, 0xA7).b(47, 0x55).b(48, 0x66).w(49, 0x0180).w(51, 0xFF81).w(53, 0x0080);
    image.w(55, 0x0382).w(57, 0x3C01).b(59, 90).w(60, 0x7FFF).w(62, 0x001D).w(64, 0x0280).w(66, 0xFE80);
    image.w(68, 0x0666).w(70, 0x1800);
    for (uint8_t i = 0; i < 6; ++i)
        image.b(72 + i, i + 1);
    image.w(78, 0x113D);
    return image;
}

}  // namespace profiletest
