// Boot-data images of QAPO boards as the image checks and upgrades see them: a version-3 header
// with its content length and sums, the content, and the 80-byte sensor profile behind it.
#pragma once

#include <cstring>
#include <string>

#include "KvTypes.h"
#include "harness/Bytes.h"

namespace bootdatatest {

// A version-3 boot-data image of `product`, sensor firmware 24.07.01.00, with `content` bytes
// of content and the profile; the header's total sum off by one unless `sumsHold`.
inline kvtest::Bytes QapoImage(const std::string& product, std::size_t content = 300, bool sumsHold = true)
{
    KvHeaderV3 header{};
    header.headerVersion = 3;
    header.contentOffset = 125;
    header.contentLen = static_cast<uint32_t>(content);
    header.ztFwVersion[0] = 24;
    header.ztFwVersion[1] = 7;
    header.vendorFwVersion = 1;
    std::strncpy(header.productName, product.c_str(), sizeof(header.productName));
    kvtest::Bytes bytes(reinterpret_cast<const uint8_t*>(&header), reinterpret_cast<const uint8_t*>(&header) + 125);
    uint32_t sum = 0;
    for (std::size_t i = 0; i <= 100; ++i)
        sum += bytes[i];
    bytes[101] = static_cast<uint8_t>(sum % 0xFFFF);
    bytes[102] = static_cast<uint8_t>((sum % 0xFFFF) >> 8);
    sum = 0;
    for (std::size_t i = 0; i <= 122; ++i)
        sum += bytes[i];
    const uint32_t total = sum % 0xFFFF + (sumsHold ? 0 : 1);
    bytes[123] = static_cast<uint8_t>(total);
    bytes[124] = static_cast<uint8_t>(total >> 8);
    for (std::size_t i = 0; i < content + 80; ++i)
        bytes.push_back(static_cast<uint8_t>(i * 13 + 1));
    return bytes;
}

}  // namespace bootdatatest
