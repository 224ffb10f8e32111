// kavelo firmware check, upgrade, bridges, product-info and erase-all-unsecure.
#pragma once

#include <CLI/CLI.hpp>

#include "program/Context.h"

namespace kavelo {

void AddFirmwareCommands(CLI::App& app, Context& context);

}  // namespace kavelo
