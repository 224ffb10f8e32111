// kavelo gmsl margin: the forward and reverse margins of the GMSL2 link behind a maker camera.
#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

void AddGmslCommands(CLI::App& app, Context& context);

}  // namespace kavelo
