// kavelo firmware history [-c SELECTOR] [--json]: the writes the firmware histories record (the
// machine's, root's writes, and the user's own), oldest first, newest last, given out as they are
// read; a write whose start has no end is shown as one that did not end. A history that cannot be
// read is warned of, and the command then ends with status 1.
#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

// Adds `history` to the firmware command `firmware`.
void AddFirmwareHistoryCommand(CLI::App& firmware, Context& context);

}  // namespace kavelo
