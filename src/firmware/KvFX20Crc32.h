// The checksum of the FX20 combined image: a table-driven reflected CRC-32 whose table differs
// from the published one in two entries (0x6F and 0xF5). Images in the field carry checksums of
// this table, so it must stay as it is.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t KvFX20CalculateCRC32(const uint8_t* data, size_t length);
