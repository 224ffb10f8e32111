// The secret a viewer's URL carries: 32 random bytes from the kernel (getrandom), as 64 hex digits.
// The page takes it from the URL once and sends it in a header of every request of the interface.
#pragma once

#include <string>

namespace kavelo {

class ViewToken {
public:
    // Throws CommandError (kExitFailed) when the kernel gives no random bytes.
    static std::string Make();
    // Whether `given` is `token`, compared in a time that does not tell how much of it matched.
    static bool Same(const std::string& token, const std::string& given);
};

}  // namespace kavelo
