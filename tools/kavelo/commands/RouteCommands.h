// kavelo routes: the media routes and links of a route file, shown, applied to the platform's
// media graph, and the active routes cleared. They are the machine's: no camera is chosen.
#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

void AddRouteCommands(CLI::App& app, Context& context);

}  // namespace kavelo
