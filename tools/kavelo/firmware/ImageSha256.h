// SHA-256 of an image in memory, and the sha256sum lists published beside image files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavelo {

class ImageSha256 {
public:
    // 64 lower-case hexadecimal digits.
    static std::string Of(const std::vector<uint8_t>& bytes);
    // `text` as a SHA-256 (64 hexadecimal digits, either case) in lower case; none otherwise.
    static std::optional<std::string> Parse(const std::string& text);
    // The sum a sha256sum list gives for the file named `name` (the last part of its path): the
    // line naming it, or the only line when one line names another file. Lines are "HEX  NAME" or
    // "HEX *NAME"; blank lines are skipped. None when a line is malformed, or no line gives it.
    static std::optional<std::string> FromList(const std::string& list, const std::string& name);
};

}  // namespace kavelo
