// The firmware gate of the camera families: a feature that needs firmware `reference` or newer is
// open unless the version text is older. An equal version passes; a text that is not a four-part
// version, or whose parts are not numbers, counts as older (never an exception).
#pragma once

#include <string>

bool KvFirmwareAtLeast(const std::string& version, const std::string& reference);
