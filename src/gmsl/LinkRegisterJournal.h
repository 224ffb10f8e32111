// What a link-margin sweep has written to the two chips of a link, and the values it found there.
// Every write of a sweep goes through the journal: the first write of a register reads the value
// found first and records it once the write succeeded; a register whose value could not be read is
// not written. PutBack() writes the found values back, newest first, and forgets them, so a link
// can be handed back exactly as the sweep found it while untouched registers stay untouched.
#pragma once

#include <cstdint>
#include <vector>

class GmslDevice;

class LinkRegisterJournal {
public:
    // Writes `value` to `reg` of `device`; false (and an error record naming `function`) when the
    // found value could not be read or the write failed.
    bool Write(const GmslDevice& device, uint16_t reg, uint8_t value, const char* function);

    // Sets `bits` in `reg` of `device`, keeping its other bits; false as for Write().
    bool SetBits(const GmslDevice& device, uint16_t reg, uint8_t bits, const char* function);

    // True while a register of `device` written through the journal has not been put back.
    bool Holds(const GmslDevice& device, uint16_t reg) const;
    bool Empty() const { return m_entries.empty(); }

    // Puts back the found values of `device`'s registers, newest first; false when a write failed
    // (the others are still tried). Each register is put back once.
    bool PutBack(const GmslDevice& device, const char* function);

private:
    // Reads the value `reg` of `device` holds now; false (and an error record) when the read failed.
    static bool ReadNow(const GmslDevice& device, uint16_t reg, uint8_t& value, const char* function);
    // Writes `value` after a register held `before`, which is recorded when it is the first write.
    bool WriteAfter(const GmslDevice& device, uint16_t reg, uint8_t before, uint8_t value, const char* function);

    struct Entry {
        const GmslDevice* device;
        uint16_t reg;
        uint8_t found;
    };

    std::vector<Entry> m_entries;  // in the order of the first writes
};
