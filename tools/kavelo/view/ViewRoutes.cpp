/*
 * Holds the one list of routes, built on the first call and kept for the rest of the program.
 * ViewServer::route looks up its handlers by each method and pattern text, so each pattern here
 * must equal its handler's key character for character.
 */
#include "view/ViewRoutes.h"

namespace kavelo {

const std::vector<ViewRoutes::Route>& ViewRoutes::All()
{
    // Each example puts 0 in the camera-number group, and each POST body is the JSON its handler
    // reads; for example, control takes a text name and a whole-number value.
    static const std::vector<Route> routes = {
        // The page's own files.
        {"GET", "/", "/", ""},
        {"GET", "/(view\\.css|view\\.js)", "/view.js", ""},
        // The interface.
        {"GET", "/api/cameras", "/api/cameras", ""},
        {"GET", "/api/pictures", "/api/pictures", ""},
        {"GET", "/api/cameras/(\\d+)/info", "/api/cameras/0/info", ""},
        {"GET", "/api/cameras/(\\d+)/controls", "/api/cameras/0/controls", ""},
        {"GET", "/api/cameras/(\\d+)/controls\\.json", "/api/cameras/0/controls.json", ""},
        {"GET", "/api/cameras/(\\d+)/stream", "/api/cameras/0/stream", ""},
        {"GET", "/api/cameras/(\\d+)/snapshot\\.(jpg|png)", "/api/cameras/0/snapshot.jpg", ""},
        // The changes.
        {"POST", "/api/cameras/(\\d+)/control", "/api/cameras/0/control", R"({"name":"Brightness","value":9})"},
        {"POST", "/api/cameras/(\\d+)/controls/reset", "/api/cameras/0/controls/reset", ""},
        {"POST", "/api/cameras/(\\d+)/controls/load", "/api/cameras/0/controls/load", "{}"},
        {"POST", "/api/cameras/(\\d+)/format", "/api/cameras/0/format", R"({"index":1})"},
    };
    return routes;
}

}  // namespace kavelo
