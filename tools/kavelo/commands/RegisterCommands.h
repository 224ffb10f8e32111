// kavelo register read and register write: the registers of the maker's cameras, as i2cget and
// i2cset reach a bus's chips: the camera's I2C devices, the AP1302 and the sensors behind it.
#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

void AddRegisterCommands(CLI::App& app, Context& context);

}  // namespace kavelo
