// Route family: media routes from YAML files.
#include "BindingSupport.h"

namespace kvpy {
namespace {

// The path becomes bytes in the capture, before Unlocked runs the call, so the call reads only the
// lambda's own copy.
std::shared_ptr<KvRoute> PyKvLoadRouteYaml(const PathArg& path)
{
    return Unlocked([&, pathBytes = PathBytes(path)] {
        return KvLoadRouteYaml(pathBytes);
    });
}

}  // namespace

// Numbers 64 to 66 are added right after the route type is registered, which KvLoadRouteYaml
// returns and KvActivateYamlRoutes takes.
std::vector<FunctionEntry> RouteFunctions()
{
    return {
        Bind(64, "KvResetActiveRoutes", "Reset active routes from media entities", Released<&KvResetActiveRoutes>),
        Bind(65, "KvLoadRouteYaml", "Load the routes from yaml file", &PyKvLoadRouteYaml, "path"),
        Bind(66, "KvActivateYamlRoutes", "Activate the routes from yaml file", Released<&KvActivateYamlRoutes>,
             "route"),
    };
}

}  // namespace kvpy
