#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

// The hidden `kavelo __reference man|markdown`: the man page, or the command reference of
// docs/kavelo.md, made from the program's own commands (the build writes the man page with it).
void AddReferenceCommands(CLI::App& app, Context& context);

}  // namespace kavelo
