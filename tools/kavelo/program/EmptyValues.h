// An option or operand given an empty value (`-c ""`, `--for "$UNSET"`) is a usage error naming
// it, never taken as "not given": a script with an unset variable hears of it.
#pragma once

#include <CLI/CLI.hpp>

namespace kavelo {

class EmptyValues {
public:
    // Makes every option and operand that takes a value, of `app` and of all its commands, refuse
    // an empty one (CommandError, kExitUsage) before any other check of it, and refuses at once an
    // empty value written "--name=" among the words `argv` holds. Call once every command is
    // added, before the command line is parsed.
    static void Refuse(CLI::App& app, int argc, const char* const* argv);
};

}  // namespace kavelo
