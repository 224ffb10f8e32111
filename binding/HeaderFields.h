// Readings of boot-data header fields that do not depend on Python: texts bounded by their field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "io/FixedText.h"

namespace kvpy {

// The text of a fixed-size name field: up to its first zero byte, or the whole field when it
// holds none (never a byte behind the field), without a UTF-8 sequence that the field's end cut.
template <size_t N>
std::string_view FieldText(const char (&field)[N])
{
    const void* zero = std::memchr(field, 0, N);
    const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - field) : N;
    return std::string_view(field, CompleteUtf8Length(field, length));
}

// Two version bytes as decimals of at least two digits each, without separator: {1, 5} -> "0105".
inline std::string TwoByteVersionText(const uint8_t (&bytes)[2])
{
    auto part = [](uint8_t value) {
        std::string text = std::to_string(value);
        return text.size() < 2 ? "0" + text : text;
    };
    return part(bytes[0]) + part(bytes[1]);
}

}  // namespace kvpy
