// Firmware family: boot-data headers, USB bridge firmware, Cypress device listing, MCU and ISP
// firmware upgrades, product checks and flashing. Upgrades return KV_UPGRADE_RESULT values, the
// other functions 0 on success and -1 on failure unless stated otherwise.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KvTypes.h"

class KvCamera;

// ---- Boot-data headers and sensor firmware version ----

// The version byte of the camera's boot-data header (0 to 255), or -1 when it cannot be read.
int KvGetHeaderVersion(std::shared_ptr<KvCamera> camera);
// The camera's boot-data header as version 2 or 3. An empty holder first gets a new zero-filled
// header, which it keeps whether or not the read succeeds.
int KvGetBootdataHeaderV2(std::shared_ptr<KvCamera> camera, std::unique_ptr<KvHeaderV2>& header);
int KvGetBootdataHeaderV3(std::shared_ptr<KvCamera> camera, std::unique_ptr<KvHeaderV3>& header);
// The sensor firmware version of the camera's boot-data header: "01.02.03" from a version-2
// header, "24.07.01.00" from a version-3 header. -1 for a null camera or an unreadable header
// version; 0 with the text unchanged for a header of another version.
int KvGetSensorFirmwareVersion(std::shared_ptr<KvCamera> camera, std::string& version);
// A version-2 header from the first 144 bytes of a file.
int KvGetBootdataHeaderV2FromFile(std::string path, std::unique_ptr<KvHeaderV2>& header);
// A version-3 header from a header file, a QAPO boot-data image or a QAPU firmware image.
int KvGetBootdataHeaderV3FromFile(std::string path, std::unique_ptr<KvHeaderV3>& header);

// ---- USB bridges (FX3, FX20) and Cypress device listing ----

// ---- MCU and ISP firmware of the camera boards ----

// Writes a firmware file into the camera board (a KV_UPGRADE_RESULT); progress gets percentages
// up to 100.
int KvUpgradeSensorFW(std::shared_ptr<KvCamera> camera, std::string path, std::function<void(int)> progress);
// The board's product name ("QAPO-AR0234", ...) and colour kind ("C" or "M").
int KvCheckProduct(std::shared_ptr<KvCamera> camera, std::string& productName, std::string& colorType);
