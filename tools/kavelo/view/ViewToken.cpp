/*
 * Makes a token from 32 bytes of getrandom written as hex, and compares a given token with it
 * without stopping at the first byte that differs.
 */
#include "view/ViewToken.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "common/CommandError.h"

namespace kavelo {

std::string ViewToken::Make()
{
    std::array<unsigned char, 32> bytes{};
    size_t filled = 0;
    // getrandom may fill fewer bytes than asked, so the loop goes on from `filled` until all 32
    // are set.
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw CommandError(kExitFailed, std::string("no random bytes for the viewer's token: ") + std::strerror(errno));
        filled += static_cast<size_t>(got);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        // High half first: the byte 0xa7 becomes "a7", two digits a byte, 64 in all.
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

bool ViewToken::Same(const std::string& token, const std::string& given)
{
    // An empty token matches nothing. A length that differs returns at once, which tells only the
    // length.
    if (token.empty() || given.size() != token.size())
        return false;
    unsigned char differ = 0;
    for (size_t i = 0; i < token.size(); ++i)
        differ |= static_cast<unsigned char>(token[i] ^ given[i]);
    return differ == 0;
}

}  // namespace kavelo
