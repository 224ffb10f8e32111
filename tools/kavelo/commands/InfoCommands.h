// kavelo info: what the library can read of a camera's identity.
#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

void AddInfoCommands(CLI::App& app, Context& context);

}  // namespace kavelo
