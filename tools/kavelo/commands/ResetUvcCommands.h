// kavelo reset-uvc: resets the USB bridge of one of the maker's USB cameras.
#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

void AddResetUvcCommands(CLI::App& app, Context& context);

}  // namespace kavelo
