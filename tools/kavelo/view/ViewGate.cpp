/*
 * Checks requests for the viewer. The constructor lowercases the extra host names once.
 * hostAllowed splits a Host header into name and port and checks both parts. judge applies the
 * host, method, Origin, Sec-Fetch-Site, page-file and token rules in that order and returns the
 * first refusal, or a zero status.
 */
#include "view/ViewGate.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "view/ViewToken.h"

namespace kavelo {

namespace {

// inet_pton returns 1 only for a complete dotted IPv4 literal, so a name or a partial address is
// not an address here.
bool Ipv4(const std::string& text)
{
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool Ipv6(const std::string& text)
{
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// The unsigned char parameter keeps tolower's argument in range for bytes above 127.
std::string LowerText(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

ViewGate::ViewGate(std::string token, int port, std::vector<std::string> names)
    : token_(std::move(token)), port_(port)
{
    // Empty names are dropped, so a Host header with an empty name matches neither the list nor
    // localhost and is refused.
    for (const std::string& name : names)
        if (!name.empty())
            names_.push_back(LowerText(name));
}

bool ViewGate::PagePath(const std::string& path)
{
    return path == "/" || path == "/view.js" || path == "/view.css";
}

bool ViewGate::nameAllowed(const std::string& name) const
{
    // localhost must be sent in lowercase, while the configured names match in any case because
    // both sides are lowercased.
    if (name == "localhost" || Ipv4(name))
        return true;
    return std::find(names_.begin(), names_.end(), LowerText(name)) != names_.end();
}

bool ViewGate::hostAllowed(const std::string& host) const
{
    std::string name = host;
    // A Host without a port counts as port 80, so a viewer on any other port needs the port in the
    // header.
    std::string port = "80";
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos)
            return false;
        // For "[::1]:8080" the name is "::1" and the rest is ":8080", which gives port "8080";
        // text after the bracket that does not start with a colon is refused.
        name = host.substr(1, close - 1);
        const std::string rest = host.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return false;
        if (!rest.empty())
            port = rest.substr(1);
        if (!Ipv6(name))
            return false;
    } else {
        // The last colon splits the name from the port: "myhost:8080" gives "myhost" and "8080".
        const size_t colon = host.rfind(':');
        if (colon != std::string::npos) {
            name = host.substr(0, colon);
            port = host.substr(colon + 1);
        }
        if (!nameAllowed(name))
            return false;
    }
    // The port is compared as text, so "08080" does not match port 8080.
    return port == std::to_string(port_);
}

ViewGate::Verdict ViewGate::judge(const Request& request) const
{
    if (!hostAllowed(request.host))
        return {403, "the Host header does not name this viewer (localhost or an IP address, port " +
                         std::to_string(port_) + ")"};
    const bool changing = request.method == "POST";
    if (!changing && request.method != "GET" && request.method != "HEAD")
        return {405, "only GET, HEAD and POST are answered"};
    // The Host was checked above: the viewer's own origin is http:// and that Host, as sent.
    if (!request.origin.empty() && request.origin != "http://" + request.host)
        return {403, "a request of another site's page (Origin " + request.origin + ")"};
    if (!request.fetchSite.empty() && request.fetchSite != "same-origin" && request.fetchSite != "none")
        return {403, "a request of another site's page (Sec-Fetch-Site " + request.fetchSite + ")"};
    // Page files need no header token, but a query token, when one is given, must still be the
    // right one.
    if (PagePath(request.path)) {
        if (changing)
            return {405, "the page's files are only read"};
        if (!request.queryToken.empty() && !ViewToken::Same(token_, request.queryToken))
            return {403, "the viewer's token is wrong: open the URL kavelo view printed"};
        return {};
    }
    // Everything else is the interface: a browser that sends Sec-Fetch-Dest must report "empty",
    // and the header token must match.
    if (!request.fetchDest.empty() && request.fetchDest != "empty")
        return {403, "the interface answers the page's script only (Sec-Fetch-Dest " + request.fetchDest + ")"};
    if (!ViewToken::Same(token_, request.headerToken))
        return {403, std::string("the viewer's token is missing or wrong: every request of the interface carries it "
                                 "in the ") + kHeader + " header (open the URL kavelo view printed)"};
    return {};
}

}  // namespace kavelo
