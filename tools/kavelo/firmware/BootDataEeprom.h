// The boot-data EEPROM of a QAPO board as the boot-data road reads it before a write: whether it
// holds an image whole. Its header names the version, and the header is the first page a write
// puts in: a write cut after it leaves a header of the new version over a body in part, which the
// version alone would take for the image already there.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class KvCamera;

namespace kavelo {

class BootDataEeprom {
public:
    // Whether the EEPROM holds every byte of `image` past its header (the header's sensor fuse ID
    // and checksums are this unit's, stamped by the write); false too when it cannot be read.
    static bool HoldsBody(const std::shared_ptr<KvCamera>& camera, const std::vector<uint8_t>& image);
};

}  // namespace kavelo
