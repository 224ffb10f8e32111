// kavelo timestamp and kavelo frame-count: the frame timestamp and the frame counter of one of the
// maker's cameras, read and (while it streams) reset.
#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

void AddTimestampCommands(CLI::App& app, Context& context);

}  // namespace kavelo
