// MD5 message digest (RFC 1321), used for the digest that closes a lens calibration block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class KvMD5 {
public:
    using Digest = std::array<uint8_t, 16>;

    KvMD5();
    void Update(const uint8_t* data, size_t length);
    // Pads the message, returns the digest in the standard byte order; the object is spent after it.
    Digest Finish();

    // The digest of one whole message.
    static Digest Of(const uint8_t* data, size_t length);

private:
    void Transform(const uint8_t* block);

    std::array<uint32_t, 4> state;
    uint64_t bitCount = 0;
    std::array<uint8_t, 64> buffer{};
    size_t buffered = 0;
};
