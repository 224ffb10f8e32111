// The first look at a request, on the bytes of it read so far and before any work is done for
// it: its head (request line and headers) within kMaxHead bytes and kMaxHeaders header lines, and
// a body with a Content-Length of at most the viewer's bound, or a POST's in chunks (bounded as it
// is read: the server refuses it once it passes the bound). A request past a limit is refused at
// once, with the status that names the limit, however much more its client would send.
#pragma once

#include <cstddef>
#include <string>

namespace kavelo {

class HeadCheck {
public:
    static constexpr size_t kMaxHead = 8192;
    static constexpr size_t kMaxHeaders = 64;

    enum class State { More, Whole, Refused };
    struct Verdict {
        State state = State::More;
        int status = 0;  // of a refusal
        std::string reason;
    };

    // `bytes`: the connection's bytes so far; `maxBody`: the largest body taken.
    static Verdict Judge(const std::string& bytes, size_t maxBody);
    // The answer of a refusal: its status line, a JSON body {"error": reason}, the connection closed.
    static std::string Answer(int status, const std::string& reason);
};

}  // namespace kavelo
