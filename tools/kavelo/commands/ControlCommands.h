// kavelo controls, get, set, controls save and controls load: the controls of one camera.
#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

void AddControlCommands(CLI::App& app, Context& context);

}  // namespace kavelo
