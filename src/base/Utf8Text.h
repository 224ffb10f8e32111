// Strict UTF-8, as JSON texts exchanged with other systems must be: well-formed sequences only,
// so no stray or cut sequence, no overlong form, no surrogate half and nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>

bool IsUtf8(const char* text, std::size_t length);

// The text with each part that is not UTF-8 replaced by U+FFFD: one replacement per longest
// start of a sequence that stops being well-formed (or per lone byte), as decoders commonly do.
// Well-formed text comes back as it is.
std::string ToUtf8(const std::string& text);
