// kavelo stream: cameras served over RTSP until SIGINT or SIGTERM.
#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

void AddStreamCommands(CLI::App& app, Context& context);

}  // namespace kavelo
