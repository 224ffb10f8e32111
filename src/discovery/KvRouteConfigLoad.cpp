// Route files: YAML documents naming the routes to set on sub-devices ("Routes") and the media
// links to enable ("MediaLinks"), checked against the entities of the platform's media device.
#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "discovery/KvRouteConfig.h"
#include "foundation/KvLogger.h"
#include "foundation/KvReadConfig.h"

namespace {

// The entries of a "Routes", "links" or "MediaLinks" value: none when it is absent, null or a
// scalar; a value of another kind, or an entry that is not a map, is refused.
std::vector<YAML::Node> Entries(const YAML::Node& value, const char* key)
{
    std::vector<YAML::Node> entries;
    if (!value.IsDefined() || value.IsNull() || value.IsScalar())
        return entries;
    if (!value.IsSequence())
        throw std::runtime_error(fmt::format("\"{}\" is not a sequence", key));
    for (const YAML::Node& entry : value) {
        if (!entry.IsMap())
            throw std::runtime_error(fmt::format("an entry of \"{}\" is not a map", key));
        entries.push_back(entry);
    }
    return entries;
}

bool Enabled(const YAML::Node& entry)
{
    return entry["enable"].as<int>() == 1;
}

// The value of "src" or "dst" cut at `delimiter`; it must have at least two parts, of which only
// the first two count.
std::vector<std::string> Parts(const YAML::Node& entry, const char* key, char delimiter, const char* what)
{
    const std::string text = entry[key].as<std::string>();
    std::vector<std::string> parts = KvReadConfig().split(text, delimiter);
    if (parts.size() < 2) {
        throw std::runtime_error(
            fmt::format("{} \"{}\" value \"{}\" has no second part after '{}'", what, key, text, delimiter));
    }
    return parts;
}

// yaml-cpp is handed regular files only: it would wait on a FIFO or read a device without end,
// and it loses its read-ahead buffer when it fails on a directory. A path that cannot be examined
// (a missing file) is left to yaml-cpp, which reports it.
void RequireRegularFile(const std::string& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw std::runtime_error(fmt::format("not a regular file: {}", path));
}

}  // namespace

std::shared_ptr<KvRoute> KvRouteConfig::ReadRouteConfig(std::string path)
{
    if (path.empty()) {
        KvLogger::error("[{}][{}] Failed to load {}", "ReadRouteConfig", __LINE__, path);
        return nullptr;
    }

    try {
        // Parsed before any media node is opened: a malformed file touches no device.
        RequireRegularFile(path);
        const YAML::Node document = YAML::LoadFile(path);
        auto route = std::make_shared<KvRoute>();
        route->path = path;

        if (GetValidEntity() != 0 || entityNames.empty()) {
            KvLogger::error("[{}][{}] Failed to retrieve valid entities.", "ReadRouteConfig", __LINE__);
            return nullptr;
        }
        if (!ReadRoutes(document, *route) || !ReadMediaLinks(document, *route))
            return nullptr;

        Drop(mediaDevice);
        Drop(rpiMediaDevice);
        return route;
    } catch (const std::exception& e) {
        KvLogger::error("Read YAML file error: {}", e.what());
        return nullptr;
    }
}

libCamera::MediaEntity* KvRouteConfig::CheckedEntity(const std::string& name) const
{
    if (std::find(entityNames.begin(), entityNames.end(), name) == entityNames.end()) {
        KvLogger::error("'{}' does not correspond to a valid media entity on this platform.", name);
        return nullptr;
    }
    return mediaDevice->getEntityByName(name);
}

bool KvRouteConfig::ReadRoutes(const YAML::Node& document, KvRoute& route)
{
    for (const YAML::Node& entry : Entries(document["Routes"], "Routes")) {
        const libCamera::MediaEntity* entity = CheckedEntity(entry["device"].as<std::string>());
        if (!entity)
            return false;
        if (entity->deviceNode().empty()) {
            KvLogger::error("[{}][{}] Failed to retrieve the device path.", "ReadRouteConfig", __LINE__);
            return false;
        }
        const std::string subdevice = "/dev/" + entity->deviceNode();

        for (const YAML::Node& link : Entries(entry["links"], "links")) {
            if (!Enabled(link))
                continue;
            const std::vector<std::string> src = Parts(link, "src", '/', "route link");
            const std::vector<std::string> dst = Parts(link, "dst", '/', "route link");
            KvMediaRoute mediaRoute;
            mediaRoute.subdevice = subdevice;
            mediaRoute.sinkPad = std::stoi(src[0]);
            mediaRoute.sinkStream = std::stoi(src[1]);
            mediaRoute.sourcePad = std::stoi(dst[0]);
            mediaRoute.sourceStream = std::stoi(dst[1]);
            route.routes.push_back(mediaRoute);
        }
    }
    return true;
}

bool KvRouteConfig::ReadMediaLinks(const YAML::Node& document, KvRoute& route)
{
    for (const YAML::Node& link : Entries(document["MediaLinks"], "MediaLinks")) {
        if (!Enabled(link))
            continue;
        const std::vector<std::string> src = Parts(link, "src", ':', "media link");
        const std::vector<std::string> dst = Parts(link, "dst", ':', "media link");
        const libCamera::MediaEntity* source = CheckedEntity(src[0]);
        if (!source)
            return false;
        const libCamera::MediaEntity* sink = CheckedEntity(dst[0]);
        if (!sink)
            return false;

        KvMediaLink mediaLink;
        mediaLink.mediaNode = mediaDevice->deviceNode();
        mediaLink.sourceEntity = source->id();
        mediaLink.sourcePad = std::stoi(src[1]);
        mediaLink.sinkEntity = sink->id();
        mediaLink.sinkPad = std::stoi(dst[1]);
        route.links.push_back(mediaLink);
    }
    return true;
}
