// kavelo completion bash|zsh|fish: the shell's completion script, made from the program's own
// commands; and the hidden kavelo __complete cameras|controls the scripts ask for the camera
// indexes and the control names of a camera.
#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

void AddCompletionCommands(CLI::App& app, Context& context);

}  // namespace kavelo
