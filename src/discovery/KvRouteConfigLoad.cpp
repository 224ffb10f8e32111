// Route files: YAML documents naming the routes to set on sub-devices ("Routes") and the media
// links to enable ("MediaLinks"), checked against the entities of the platform's media device.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "discovery/KvRouteConfig.h"
#include "discovery/KvRouteFileBudget.h"
#include "foundation/KvLogger.h"
#include "foundation/KvReadConfig.h"
#include "foundation/KvYamlFile.h"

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

// The value of `key` in a map entry; an undefined node when it has none. Keys are compared in
// place: the library's own look-up copies every key it passes, however long.
YAML::Node Find(const YAML::Node& entry, const char* key)
{
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        if (it->first.IsScalar() && it->first.Scalar() == key)
            return it->second;
    }
    return YAML::Node(YAML::NodeType::Undefined);
}

// The value of a required key, at most KvRouteValueMaxBytes long when it is a scalar; a missing key
// fails as the library's look-up does.
YAML::Node Value(const YAML::Node& entry, const char* key, const char* what)
{
    const YAML::Node value = Find(entry, key);
    if (!value.IsDefined())
        throw YAML::InvalidNode(key);
    if (value.IsScalar() && value.Scalar().size() > KvRouteValueMaxBytes) {
        throw KvYamlFile::Refusal(fmt::format("{} \"{}\" value has {} bytes, more than the {} a value may have",
                                              what, key, value.Scalar().size(), KvRouteValueMaxBytes));
    }
    return value;
}

bool Enabled(const YAML::Node& entry, const char* what)
{
    return Value(entry, "enable", what).as<int>() == 1;
}

// The value of "src" or "dst" cut at `delimiter`; it must have at least two parts, of which only
// the first two count.
std::vector<std::string> Parts(const YAML::Node& entry, const char* key, char delimiter, const char* what)
{
    const std::string text = Value(entry, key, what).as<std::string>();
    std::vector<std::string> parts = KvReadConfig().split(text, delimiter);
    if (parts.size() < 2) {
        throw std::runtime_error(
            fmt::format("{} \"{}\" value \"{}\" has no second part after '{}'", what, key, text, delimiter));
    }
    return parts;
}

}  // namespace

std::shared_ptr<KvRoute> KvRouteConfig::ReadRouteConfig(std::string path)
{
    KvRouteLoadReason reason = KvRouteLoadReason::None;
    return ReadRouteConfig(std::move(path), reason);
}

std::shared_ptr<KvRoute> KvRouteConfig::ReadRouteConfig(std::string path, KvRouteLoadReason& reason)
{
    // What fails below and is not the file's own fault is the platform's.
    reason = KvRouteLoadReason::Platform;
    if (path.empty()) {
        reason = KvRouteLoadReason::Missing;
        KvLogger::error("[{}][{}] Failed to load {}", "ReadRouteConfig", __LINE__, path);
        return nullptr;
    }

    try {
        // Parsed before any media node is opened: a malformed file touches no device.
        const YAML::Node document = KvYamlFile::Load(path, KvRouteFileMaxBytes);
        auto route = std::make_shared<KvRoute>();
        route->path = path;

        if (GetValidEntity() != 0 || entityNames.empty()) {
            KvLogger::error("[{}][{}] Failed to retrieve valid entities.", "ReadRouteConfig", __LINE__);
            return nullptr;
        }
        KvRouteFileBudget budget;
        if (!ReadRoutes(document, *route, budget) || !ReadMediaLinks(document, *route, budget))
            return nullptr;

        Drop(mediaDevice);
        Drop(rpiMediaDevice);
        reason = KvRouteLoadReason::None;
        return route;
    } catch (const std::exception& e) {
        reason = KvRouteLoadReason::FileRefused;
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

bool KvRouteConfig::ReadRoutes(const YAML::Node& document, KvRoute& route, KvRouteFileBudget& budget)
{
    for (const YAML::Node& entry : Entries(document["Routes"], "Routes")) {
        budget.Visit(entry, "route entry");
        const libCamera::MediaEntity* entity = CheckedEntity(Value(entry, "device", "route entry").as<std::string>());
        if (!entity)
            return false;
        if (entity->deviceNode().empty()) {
            KvLogger::error("[{}][{}] Failed to retrieve the device path.", "ReadRouteConfig", __LINE__);
            return false;
        }
        const std::string subdevice = "/dev/" + entity->deviceNode();

        for (const YAML::Node& link : Entries(Find(entry, "links"), "links")) {
            budget.Visit(link, "route link");
            if (!Enabled(link, "route link"))
                continue;
            const std::vector<std::string> src = Parts(link, "src", '/', "route link");
            const std::vector<std::string> dst = Parts(link, "dst", '/', "route link");
            KvMediaRoute mediaRoute;
            mediaRoute.subdevice = subdevice;
            mediaRoute.sinkPad = std::stoi(src[0]);
            mediaRoute.sinkStream = std::stoi(src[1]);
            mediaRoute.sourcePad = std::stoi(dst[0]);
            mediaRoute.sourceStream = std::stoi(dst[1]);
            budget.Route(subdevice);
            route.routes.push_back(mediaRoute);
        }
    }
    return true;
}

bool KvRouteConfig::ReadMediaLinks(const YAML::Node& document, KvRoute& route, KvRouteFileBudget& budget)
{
    for (const YAML::Node& link : Entries(document["MediaLinks"], "MediaLinks")) {
        budget.Visit(link, "media link");
        if (!Enabled(link, "media link"))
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
