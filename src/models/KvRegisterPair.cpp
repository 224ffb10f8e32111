/*
 * Splits a 32-bit value over two 16-bit registers, upper half first, through caller-supplied word
 * read and write callbacks.
 */
#include "models/KvRegisterPair.h"

namespace KvRegisterPair {

int Read(const ReadWord& read, uint16_t upperReg, uint16_t lowerReg, uint32_t& value)
{
    uint16_t upper = 0;
    uint16_t lower = 0;
    if (read(upperReg, upper) != 0 || read(lowerReg, lower) != 0)
        return -1;
    value = (static_cast<uint32_t>(upper) << 16) | lower;
    return 0;
}

int Write(const WriteWord& write, uint16_t upperReg, uint16_t lowerReg, uint32_t value, Writes writes)
{
    // For 0x12345678 the upper register gets 0x1234 and the lower 0x5678.
    const int upper = write(upperReg, static_cast<uint16_t>(value >> 16));
    if (upper != 0 && writes == Writes::StopAtFailure)
        return -1;
    const int lower = write(lowerReg, static_cast<uint16_t>(value));
    // With BothHalves, a failure of either write gives -1.
    return upper == 0 && lower == 0 ? 0 : -1;
}

}  // namespace KvRegisterPair
