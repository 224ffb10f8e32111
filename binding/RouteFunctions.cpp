// Route family: media routes from YAML files.
#include "BindingSupport.h"

namespace kvpy {

std::vector<FunctionEntry> RouteFunctions()
{
    return {
        Bind(64, "KvResetActiveRoutes", "Reset active routes from media entities", &KvResetActiveRoutes),
        Bind(65, "KvLoadRouteYaml", "Load the routes from yaml file", &KvLoadRouteYaml),
        Bind(66, "KvActivateYamlRoutes", "Activate the routes from yaml file", &KvActivateYamlRoutes),
    };
}

}  // namespace kvpy
