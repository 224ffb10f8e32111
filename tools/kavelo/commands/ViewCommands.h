// kavelo view: cameras seen and tuned in a web browser, served until SIGINT or SIGTERM.
#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

void AddViewCommands(CLI::App& app, Context& context);

}  // namespace kavelo
