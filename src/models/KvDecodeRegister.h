// Decoder of sensor-configuration register dumps.
#pragma once

#include <cstdint>

class KvDecodeRegister {
public:
    // Where a named field lies in the 16-bit register space.
    struct KvRegisterInfo {
        uint16_t address; // register word holding the field's most significant bits
        uint8_t msb;      // top bit of the field within that word, counted from bit 0
        uint32_t width;   // field size in bits; wider fields continue in the following words
    };
};
