/*
 * Formats bytes as hex text for messages; an empty buffer gives an empty string.
 */
#include "harness/Bytes.h"

#include <cstdio>

namespace kvtest {

std::string toHex(const Bytes& bytes)
{
    std::string text;
    text.reserve(bytes.size() * 3);
    // Room for two hex digits and the terminating NUL.
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        if (i != 0) {
            text += ' ';
        }
        text += digits;
    }
    return text;
}

}  // namespace kvtest
