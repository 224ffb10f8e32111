// What the reading of one route file has spent against the bounds of KvRouteApi.h: the entries it
// visited (aliases count each time they are used) and the routes it made for each sub-device. Each
// count is checked as it grows, so the reading stops at the first entry past a bound.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace YAML {
class Node;
}

class KvRouteFileBudget {
public:
    // Counts one route entry, route link or media link (`what`, for the message) that the reading
    // visits, before any of its values is read, and checks that it has few enough keys. Throws a
    // YAML::Exception naming the bound past it.
    void Visit(const YAML::Node& entry, const char* what);
    // Counts one route made for `subdevice`. Throws a YAML::Exception past the routes one routing
    // table takes.
    void Route(const std::string& subdevice);

private:
    std::size_t visited = 0;
    std::map<std::string, std::size_t> routes;
};
