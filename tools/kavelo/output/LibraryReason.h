// Why the library's last call on this thread failed (KvGetLastError), in kavelo's words: a field
// the camera could not give or a command that failed names it. Read right after the call that
// failed: the next call of the library starts its record afresh.
#pragma once

#include <string>

namespace kavelo {

class LibraryReason {
public:
    // The reason the library gave for the last call of this thread that failed, as it gave it;
    // empty when the call gave none (or succeeded).
    static std::string LastProblem();
    // "the library: REASON" of the last call, else "the library gave no reason".
    static std::string Last() { return Of(LastProblem()); }
    // The same of `problem` (a library text, shown as printable ASCII).
    static std::string Of(const std::string& problem);
};

}  // namespace kavelo
