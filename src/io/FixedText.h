// The text of a fixed-size name field of a kernel or device record (the V4L2 card, driver and bus
// names, the media device's model, entity names, the product name of a boot-data header): the
// bytes up to the first zero byte, or the whole field when it holds none. Drivers copy a longer
// name into such a field byte by byte, so the kept bytes can end inside a UTF-8 sequence; that
// incomplete sequence is dropped, and the text never ends in half a character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The number of leading bytes of text[0, length) that end on a complete character: at most the
// last three bytes, a lead byte and the continuation bytes that follow it, are cut. Bytes that
// are no UTF-8 at all are kept; only a sequence that the end of the field cut short goes.
inline size_t CompleteUtf8Length(const char* text, size_t length)
{
    auto byte = [text](size_t i) { return static_cast<uint8_t>(text[i]); };
    size_t continuations = 0;
    while (continuations < 3 && continuations < length && (byte(length - 1 - continuations) & 0xC0) == 0x80)
        ++continuations;
    if (continuations == length)
        return length;
    const uint8_t lead = byte(length - 1 - continuations);
    size_t needed = 0;
    if ((lead & 0xE0) == 0xC0)
        needed = 2;
    else if ((lead & 0xF0) == 0xE0)
        needed = 3;
    else if ((lead & 0xF8) == 0xF0)
        needed = 4;
    if (needed > continuations + 1)
        return length - 1 - continuations;
    return length;
}

inline std::string FixedFieldText(const char* field, size_t size)
{
    const size_t length = strnlen(field, size);
    return std::string(field, CompleteUtf8Length(field, length));
}

template <size_t N>
std::string FixedFieldText(const char (&field)[N])
{
    return FixedFieldText(field, N);
}

template <size_t N>
std::string FixedFieldText(const uint8_t (&field)[N])
{
    return FixedFieldText(reinterpret_cast<const char*>(field), N);
}
