// What a link-margin sweep has written to the two chips of a link, and the values it found there.
// Before its first write a sweep takes a snapshot of every register it may write; every write then
// goes through the journal, which notes the register before the write is tried, so a write whose
// outcome is unknown (it may have reached the chip although the host saw it fail) is put back too.
// A register outside the snapshot is never written. PutBack() writes the found values back, newest
// first, and forgets them, so a link can be handed back as the sweep found it while untouched
// registers stay untouched.
#pragma once

#include <cstdint>
#include <vector>

class GmslDevice;

class LinkRegisterJournal {
public:
    // Reads the value each of `regs` of `device` holds now; false (and an error record naming
    // `function`) at the first read that failed.
    bool Snapshot(const GmslDevice& device, const std::vector<uint16_t>& regs, const char* function);

    // Writes `value` to `reg` of `device`; false (and an error record) when the register is not in
    // the snapshot or the write failed.
    bool Write(const GmslDevice& device, uint16_t reg, uint8_t value, const char* function);

    // Writes the found value of `reg` with `bits` set, keeping its other bits; false as for Write().
    bool SetBits(const GmslDevice& device, uint16_t reg, uint8_t bits, const char* function);

    // True while a register of `device` written through the journal has not been put back.
    bool Holds(const GmslDevice& device, uint16_t reg) const;
    bool Empty() const { return m_written.empty(); }

    // Puts back the found values of `device`'s written registers, newest first; false when a write
    // failed (the others are still tried). Each register is put back once.
    bool PutBack(const GmslDevice& device, const char* function);

private:
    struct Entry {
        const GmslDevice* device;
        uint16_t reg;
        uint8_t found;
    };

    const Entry* Find(const GmslDevice& device, uint16_t reg) const;

    std::vector<Entry> m_found;    // the snapshot
    std::vector<Entry> m_written;  // in the order of the first writes
};
