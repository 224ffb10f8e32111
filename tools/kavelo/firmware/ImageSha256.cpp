/*
 * Computes the SHA-256 of bytes in memory with GLib's checksum, normalises 64-digit hexadecimal
 * sums to lower case, and reads sha256sum-style lists to find the sum for one file by the last
 * part of its name.
 */
#include "firmware/ImageSha256.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>

namespace kavelo {

namespace {

constexpr std::size_t kDigits = 64;

// A path with no slash is returned whole; a trailing slash gives an empty name.
std::string LastComponent(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ImageSha256::Of(const std::vector<uint8_t>& bytes)
{
    // The deleter frees the checksum on every way out.
    const std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                     &g_checksum_free);
    // Fed in pieces: the length GLib takes is a signed size.
    constexpr std::size_t kPiece = 1u << 20;
    // For example, 3 MiB plus 5 bytes is fed as three 1 MiB pieces and then one of 5 bytes.
    for (std::size_t done = 0; done < bytes.size(); done += kPiece) {
        const std::size_t piece = std::min(kPiece, bytes.size() - done);
        g_checksum_update(sum.get(), bytes.data() + done, static_cast<gssize>(piece));
    }
    // The string GLib returns is copied into the result before `sum` is destroyed.
    return g_checksum_get_string(sum.get());
}

std::optional<std::string> ImageSha256::Parse(const std::string& text)
{
    // The length is checked before any character is examined.
    if (text.size() != kDigits)
        return std::nullopt;
    std::string lower;
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0)
            return std::nullopt;
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

std::optional<std::string> ImageSha256::FromList(const std::string& list, const std::string& name)
{
    const std::string wanted = LastComponent(name);
    std::istringstream lines(list);
    std::string line;
    std::optional<std::string> only;
    std::optional<std::string> named;
    int count = 0;
    while (std::getline(lines, line)) {
        // Lets lists written with CRLF line ends parse.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        // "HEX  NAME" (text mode) or "HEX *NAME" (binary mode).
        if (line.size() < kDigits + 2 || line[kDigits] != ' ' || (line[kDigits + 1] != ' ' && line[kDigits + 1] != '*'))
            return std::nullopt;
        const std::optional<std::string> sum = Parse(line.substr(0, kDigits));
        const std::string file = line.substr(kDigits + 2);
        if (!sum || file.empty())
            return std::nullopt;
        ++count;
        // The last sum seen; it is used only when the list holds exactly one line.
        only = sum;
        if (LastComponent(file) == wanted) {
            // Two lines naming the file with different sums give none; the same sum repeated is
            // accepted.
            if (named && *named != *sum)
                return std::nullopt;
            named = sum;
        }
    }
    if (named)
        return named;
    // For example, a one-line list naming "other.img" gives its sum for "fw.img", while two lines
    // that both name other files give none.
    return count == 1 ? only : std::nullopt;
}

}  // namespace kavelo
