// kavelo capture: frames of one camera into files, or raw onto standard output.
#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

void AddCaptureCommands(CLI::App& app, Context& context);

}  // namespace kavelo
