// kavelo sensor-config export and decode: a camera's register state as a dump file, and a dump
// decoded into a camera-profile JSON document (without a camera).
#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

void AddSensorConfigCommands(CLI::App& app, Context& context);

}  // namespace kavelo
