#include "view/ViewGate.h"

#include <arpa/inet.h>

#include <algorithm>
#include <utility>

#include "view/ViewToken.h"

namespace kavelo {

namespace {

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

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

ViewGate::ViewGate(std::string token, int port) : token_(std::move(token)), port_(port) {}

bool ViewGate::hostAllowed(const std::string& host) const
{
    std::string name = host;
    std::string port = "80";
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos)
            return false;
        name = host.substr(1, close - 1);
        const std::string rest = host.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return false;
        if (!rest.empty())
            port = rest.substr(1);
        if (!Ipv6(name))
            return false;
    } else {
        const size_t colon = host.rfind(':');
        if (colon != std::string::npos) {
            name = host.substr(0, colon);
            port = host.substr(colon + 1);
        }
        if (name != "localhost" && !Ipv4(name))
            return false;
    }
    return port == std::to_string(port_);
}

std::string ViewGate::cookieName() const
{
    return "kavelo_view_" + std::to_string(port_);
}

std::string ViewGate::cookie() const
{
    return cookieName() + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string ViewGate::tokenInCookie(const std::string& header) const
{
    const std::string name = cookieName();
    size_t start = 0;
    while (start <= header.size()) {
        const size_t end = std::min(header.find(';', start), header.size());
        const std::string pair = Trimmed(header.substr(start, end - start));
        const size_t equals = pair.find('=');
        if (equals != std::string::npos && pair.substr(0, equals) == name)
            return pair.substr(equals + 1);
        start = end + 1;
    }
    return "";
}

ViewGate::Verdict ViewGate::judge(const Request& request) const
{
    if (!hostAllowed(request.host))
        return {403, "the Host header does not name this viewer (localhost or an IP address, port " +
                         std::to_string(port_) + ")"};
    const bool changing = request.method == "POST";
    if (!changing && request.method != "GET" && request.method != "HEAD")
        return {405, "only GET, HEAD and POST are answered"};
    if (ViewToken::Same(token_, request.headerToken))
        return {};
    if (changing)
        return {403, std::string("a change needs the viewer's token in the ") + kHeader + " header"};
    if (ViewToken::Same(token_, tokenInCookie(request.cookie)))
        return {};
    if (ViewToken::Same(token_, request.queryToken))
        return {0, "", true};
    return {403, "the viewer's token is missing or wrong: open the URL kavelo view printed"};
}

}  // namespace kavelo
