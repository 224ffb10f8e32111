// Every path the viewer answers, once: its method, its pattern (a regular expression; a camera's
// number is its first group) and a path of camera 0 that it answers, with a body where it takes
// one. The server answers these and nothing else (it refuses to start with a route of this list
// it has no handler for, or a handler not on it), so whatever lists or asks every route (the
// gate's tests) asks the server's own.
#pragma once

#include <string>
#include <vector>

namespace kavelo {

class ViewRoutes {
public:
    struct Route {
        std::string method;   // GET (HEAD with it) or POST
        std::string pattern;
        std::string example;  // a path of camera 0 it answers
        std::string body;     // what a POST of `example` sends
    };

    static const std::vector<Route>& All();
};

}  // namespace kavelo
