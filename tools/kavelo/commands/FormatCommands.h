// `kavelo formats`: the capture formats of a camera.
#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

void AddFormatCommands(CLI::App& app, Context& context);

}  // namespace kavelo
