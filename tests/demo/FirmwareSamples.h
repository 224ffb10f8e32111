// The sample firmware files of the firmware machine, good and bad, for every road: the FX3 boot
// image, the FX20 combined image, the TI and NXP MCU images of its two boards, the QAPO boot
// data and the product information of its TI board. Each good file carries a version newer than
// the machine's device holds; each road also has a file for another product, a truncated one and
// one whose checksum does not hold (the product information has no checksum of its own, so it
// has none of these). For a bridge in program mode nothing but its kind tells the product: its
// other-product file is the image of the other bridge. The MCU images and the QAPO boot data keep
// their checksums in their boot-data header. File names are stable:
// "<road>-<version>[-<flaw>].<ext>".
#pragma once

#include <string>
#include <vector>

#include "FirmwareImages.h"

namespace kvtest {

struct FirmwareSample {
    std::string file;         // "mcu-ti-24.08.01.00.bin"
    std::string road;         // "fx3", "fx20", "mcu-ti", "mcu-nxp", "qapo-bootdata", "product-info"
    std::string flaw;         // "" for a good file, else "other-product", "truncated", "bad-checksum"
    std::string description;  // what it is, one line
    Bytes bytes;
};

class FirmwareSamples {
public:
    // The products of the machine's boards and the one the other-product files are for.
    static constexpr const char* kTiProduct = "QAPU-AR0234";
    static constexpr const char* kNxpProduct = "QAPE-AR0144";
    static constexpr const char* kQapoProduct = "QAPO-AR0234";
    static constexpr const char* kTiSerial = "SIM0000001";
    static constexpr const char* kNxpSerial = "SIM0000002";
    // The versions of the good files.
    static FirmwareVersion newBridgeVersion() { return {24, 8, 3, 1}; }
    static FirmwareVersion newMcuVersion() { return {24, 8, 1, 0}; }
    static FirmwareVersion newBootDataVersion() { return {24, 8, 1, 0}; }
    // The USB identity of the maker's bridge firmware.
    static UsbIdentity makerIdentity() { return {0x2b03, 0x1234}; }

    static std::vector<FirmwareSample> all();
    // The sample of `road` with `flaw` ("" for the good one); throws std::out_of_range when there is none.
    static FirmwareSample find(const std::string& road, const std::string& flaw = "");
    // README.txt: one line per file.
    static std::string readme(const std::vector<FirmwareSample>& samples);
    // Writes every file and README.txt into `folder` (made when missing); false with `error` set
    // when a file cannot be written.
    static bool writeTo(const std::string& folder, std::string& error);
};

}  // namespace kvtest
