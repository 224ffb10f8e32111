// `kavelo monitor`: one line (or one JSON document) per camera or bridge that arrives or leaves,
// as it happens, until SIGINT/SIGTERM (status 130) or --count events (status 0).
#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

void AddMonitorCommands(CLI::App& app, Context& context);

}  // namespace kavelo
