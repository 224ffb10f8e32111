// kavelo-route-activate [--link MEDIA:SOURCE_ENTITY:SOURCE_PAD:SINK_ENTITY:SINK_PAD]...
//                       [--route SUBDEVICE:SINK_PAD/SINK_STREAM:SOURCE_PAD/SOURCE_STREAM]...
//
// Builds a route record (KvRoute) from its arguments, as a program of the library's users may,
// and hands it to KvActivateYamlRoutes; prints {"result": N} with the function's result, on a line
// of its own. The library logs at debug level, through its console sink on the standard output.
// Status 0 when the call was made, 2 on a malformed argument.
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "KvLogApi.h"
#include "KvRouteApi.h"

namespace {

// The text split at `separator`.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator))
        parts.push_back(part);
    return parts;
}

std::optional<long> Number(const std::string& text)
{
    try {
        std::size_t used = 0;
        const long value = std::stol(text, &used, 0);
        return used == text.size() ? std::optional<long>(value) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<KvMediaLink> ParseLink(const std::string& text)
{
    const std::vector<std::string> parts = Split(text, ':');
    if (parts.size() != 5)
        return std::nullopt;
    const auto sourceEntity = Number(parts[1]), sourcePad = Number(parts[2]);
    const auto sinkEntity = Number(parts[3]), sinkPad = Number(parts[4]);
    if (!sourceEntity || !sourcePad || !sinkEntity || !sinkPad)
        return std::nullopt;
    KvMediaLink link;
    link.mediaNode = parts[0];
    link.sourceEntity = static_cast<uint32_t>(*sourceEntity);
    link.sourcePad = static_cast<int32_t>(*sourcePad);
    link.sinkEntity = static_cast<uint32_t>(*sinkEntity);
    link.sinkPad = static_cast<int32_t>(*sinkPad);
    return link;
}

// "PAD/STREAM" into its two numbers.
bool ParseEnd(const std::string& text, int32_t& pad, int32_t& stream)
{
    const std::vector<std::string> parts = Split(text, '/');
    if (parts.size() != 2)
        return false;
    const auto padNumber = Number(parts[0]), streamNumber = Number(parts[1]);
    if (!padNumber || !streamNumber)
        return false;
    pad = static_cast<int32_t>(*padNumber);
    stream = static_cast<int32_t>(*streamNumber);
    return true;
}

std::optional<KvMediaRoute> ParseRoute(const std::string& text)
{
    const std::vector<std::string> parts = Split(text, ':');
    KvMediaRoute route;
    if (parts.size() != 3 || !ParseEnd(parts[1], route.sinkPad, route.sinkStream) ||
        !ParseEnd(parts[2], route.sourcePad, route.sourceStream))
        return std::nullopt;
    route.subdevice = parts[0];
    return route;
}

bool ParseArguments(int argc, char** argv, KvRoute& route)
{
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return false;
        if (option == "--link") {
            const auto link = ParseLink(argv[i + 1]);
            if (!link)
                return false;
            route.links.push_back(*link);
        } else if (option == "--route") {
            const auto entry = ParseRoute(argv[i + 1]);
            if (!entry)
                return false;
            route.routes.push_back(*entry);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    auto route = std::make_shared<KvRoute>();
    route->path = "(command line)";
    if (!ParseArguments(argc, argv, *route)) {
        std::fprintf(stderr, "usage: %s [--link MEDIA:SOURCE_ENTITY:SOURCE_PAD:SINK_ENTITY:SINK_PAD]... "
                             "[--route SUBDEVICE:SINK_PAD/SINK_STREAM:SOURCE_PAD/SOURCE_STREAM]...\n",
                     argv[0]);
        return 2;
    }
    KvSetLogLevel(KV_LOG_LEVEL_DEBUG);
    const int result = KvActivateYamlRoutes(route);
    std::printf("{\"result\": %d}\n", result);
    return 0;
}
