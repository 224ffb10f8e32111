// kavelo intrinsics: the lens calibration of one of the maker's cameras, read, and written from the
// calibration section of a firmware image under the camera's write lock.
#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

void AddIntrinsicsCommands(CLI::App& app, Context& context);

}  // namespace kavelo
