// Who may ask the viewer for anything: every request names this server in its Host header (an IP
// address or localhost, on the viewer's port: a name a foreign site's DNS points here is refused)
// and shows the viewer's token, in the URL of the first page, then in the cookie that page sets,
// or in the header the page's script sends. A request that changes something (POST) must carry
// the token in that header: a form or an image of another site cannot send it, whatever
// cookie the browser holds. Only GET, HEAD and POST are answered.
#pragma once

#include <string>

namespace kavelo {

class ViewGate {
public:
    static constexpr const char* kHeader = "X-Kavelo-Token";

    struct Request {
        std::string method;
        std::string host;         // the Host header
        std::string cookie;       // the Cookie header, whole
        std::string queryToken;   // ?token=
        std::string headerToken;  // kHeader
    };
    struct Verdict {
        int status = 0;          // 0: let it through; else the HTTP status of the refusal
        std::string reason;
        bool setCookie = false;  // the token came in the URL: the answer sets the cookie
    };

    ViewGate(std::string token, int port);

    Verdict judge(const Request& request) const;
    // Whether `host` (a Host header) names this server: localhost or an IP address, on its port.
    bool hostAllowed(const std::string& host) const;
    // The Set-Cookie value that keeps the token; the name carries the port, so that viewers on
    // two ports of one machine keep a cookie each.
    std::string cookie() const;
    std::string cookieName() const;

private:
    std::string tokenInCookie(const std::string& header) const;

    std::string token_;
    int port_;
};

}  // namespace kavelo
