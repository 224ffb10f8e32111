// kavelo firmware history [-c SELECTOR] [--json]: the writes the firmware history records, oldest
// first, newest last; a write whose start has no end is shown as one that did not end.
#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

// Adds `history` to the firmware command `firmware`.
void AddFirmwareHistoryCommand(CLI::App& firmware, Context& context);

}  // namespace kavelo
