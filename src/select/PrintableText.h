// Texts that come from a camera or a file (names, serial numbers, header fields), as they may be
// shown on a terminal and in JSON: printable ASCII, anything else (control characters, broken
// UTF-8) as '?'; up to the first NUL.
#pragma once

#include <cstddef>
#include <string>

namespace kavelo {

std::string Printable(const char* text, size_t length);
std::string Printable(const std::string& text);

}  // namespace kavelo
