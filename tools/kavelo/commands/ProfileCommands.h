// kavelo profile: the on-sensor profile of one of the maker's cameras (show, flag, reset) and
// camera-profile files applied to it (load, activate).
#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

void AddProfileCommands(CLI::App& app, Context& context);

}  // namespace kavelo
