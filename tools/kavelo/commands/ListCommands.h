// `kavelo list`: every camera the library finds.
#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

void AddListCommands(CLI::App& app, Context& context);

}  // namespace kavelo
