// Who may ask the viewer for anything. Every request names this server in its Host header (an IP
// address, localhost or this machine's own name, on the viewer's port: a name a foreign site's
// DNS points here is refused) and comes from no other origin: a browser's Origin must be this
// server's own and its Sec-Fetch-Site "same-origin" (or "none": the user typed the address), so
// that a page of another site, or of another port of this host, is refused whatever it asks for,
// pictures included.
//
// The interface (/api/...) answers only a request that carries the viewer's token in its header
// and is a script's fetch (Sec-Fetch-Dest "empty" where the browser says): no cookie, link, form or
// image can carry it. The page's own files (/, /view.js, /view.css) hold no secret and no camera
// data: they are served without the token, and the page's script takes the token from the URL
// kavelo view printed (a wrong one there is refused). Only GET, HEAD and POST are answered.
#pragma once

#include <string>
#include <vector>

namespace kavelo {

class ViewGate {
public:
    static constexpr const char* kHeader = "X-Kavelo-Token";

    struct Request {
        std::string method;
        std::string path;
        std::string host;         // the Host header
        std::string origin;       // the Origin header, when sent
        std::string fetchSite;    // Sec-Fetch-Site, when sent
        std::string fetchDest;    // Sec-Fetch-Dest, when sent
        std::string queryToken;   // ?token=
        std::string headerToken;  // kHeader
    };
    struct Verdict {
        int status = 0;  // 0: let it through; else the HTTP status of the refusal
        std::string reason;
    };

    // `names`: the host names of this machine a Host header may carry besides localhost and the
    // IP addresses (its own name where the viewer serves beyond the loopback address).
    ViewGate(std::string token, int port, std::vector<std::string> names = {});

    Verdict judge(const Request& request) const;
    // Whether `host` (a Host header) names this server: localhost, an IP address or one of its
    // names, on its port.
    bool hostAllowed(const std::string& host) const;
    // Whether `path` is one of the page's own files, served without the token.
    static bool PagePath(const std::string& path);

private:
    bool nameAllowed(const std::string& name) const;

    std::string token_;
    int port_;
    std::vector<std::string> names_;
};

}  // namespace kavelo
