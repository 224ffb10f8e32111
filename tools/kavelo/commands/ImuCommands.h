// kavelo imu: the inertial unit of the maker's QAPE cameras: its mode, its readings as a stream
// of lines, and its self-test.
#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

void AddImuCommands(CLI::App& app, Context& context);

}  // namespace kavelo
