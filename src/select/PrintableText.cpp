/*
 * Copies a text byte by byte, stopping at the length or at the first NUL, and writes '?' for each
 * byte outside 0x20 to 0x7E.
 */
#include "PrintableText.h"

namespace kavelo {

std::string Printable(const char* text, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return out;
}

std::string Printable(const std::string& text)
{
    return Printable(text.data(), text.size());
}

}  // namespace kavelo
