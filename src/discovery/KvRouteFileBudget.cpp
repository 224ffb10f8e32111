/*
 * Keeps the two running counts of one route file's reading and throws KvYamlFile::Refusal at the
 * first entry past a bound, so the reading stops mid-file and ReadRouteConfig's catch reports the
 * file as refused.
 */
#include "discovery/KvRouteFileBudget.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "KvRouteApi.h"
#include "foundation/KvYamlFile.h"

void KvRouteFileBudget::Visit(const YAML::Node& entry, const char* what)
{
    // Counted before the check, so with a bound of N the (N+1)th visit throws; an entry reached
    // through an alias counts once per use.
    if (++visited > KvRouteFileMaxEntries) {
        throw KvYamlFile::Refusal(fmt::format(
            "more than {} route entries, route links and media links, each counted as often as the file uses it",
            KvRouteFileMaxEntries));
    }
    if (entry.IsMap() && entry.size() > KvRouteEntryMaxKeys) {
        throw KvYamlFile::Refusal(fmt::format("a {} has {} keys, more than the {} an entry may have", what,
                                              entry.size(), KvRouteEntryMaxKeys));
    }
}

void KvRouteFileBudget::Route(const std::string& subdevice)
{
    // The map's operator[] starts an unseen sub-device at zero, so its first route counts as 1.
    if (++routes[subdevice] > KvRouteMaxRoutesPerSubdevice) {
        throw KvYamlFile::Refusal(fmt::format("more than {} routes for {}, the most one routing table takes",
                                              KvRouteMaxRoutesPerSubdevice, subdevice));
    }
}
