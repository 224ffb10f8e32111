// Route family: media routes from YAML files.
#include "BindingSupport.h"

namespace kvpy {
namespace {

std::shared_ptr<KvRoute> PyKvLoadRouteYaml(const PathArg& path) { return KvLoadRouteYaml(PathBytes(path)); }

}  // namespace

std::vector<FunctionEntry> RouteFunctions()
{
    return {
        Bind(64, "KvResetActiveRoutes", "Reset active routes from media entities", &KvResetActiveRoutes),
        Bind(65, "KvLoadRouteYaml", "Load the routes from yaml file", &PyKvLoadRouteYaml),
        Bind(66, "KvActivateYamlRoutes", "Activate the routes from yaml file", &KvActivateYamlRoutes),
    };
}

}  // namespace kvpy
