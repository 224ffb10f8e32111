#include "base/Utf8Text.h"

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

struct Sequence {
    std::size_t length;  // bytes taken: the whole character, or its ill-formed start (at least 1)
    bool wellFormed;
};

// The character that starts text[0, length) (length > 0), by the table of well-formed byte
// sequences: the second byte's range depends on the lead byte, every further byte is 80..BF.
Sequence NextSequence(const unsigned char* text, std::size_t length)
{
    const unsigned char lead = text[0];
    if (lead < 0x80)
        return {1, true};
    std::size_t size = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong form
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i < size; ++i) {
        const unsigned char min = i == 1 ? low : 0x80;
        const unsigned char max = i == 1 ? high : 0xBF;
        if (i >= length || text[i] < min || text[i] > max)
            return {i, false};
    }
    return {size, true};
}

}  // namespace

bool IsUtf8(const char* text, std::size_t length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t at = 0; at < length;) {
        const Sequence next = NextSequence(bytes + at, length - at);
        if (!next.wellFormed)
            return false;
        at += next.length;
    }
    return true;
}

std::string ToUtf8(const std::string& text)
{
    if (IsUtf8(text.data(), text.size()))
        return text;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Sequence next = NextSequence(bytes + at, text.size() - at);
        if (next.wellFormed)
            out.append(text, at, next.length);
        else
            out += kReplacement;
        at += next.length;
    }
    return out;
}
