// A chip with a byte register map behind a register pointer of one or two address bytes (most
// significant first), the common shape of sensors, serializers and EEPROMs: a write message sets
// the pointer from its first bytes and stores the rest from there; a read message returns bytes
// from the pointer. The pointer increments after every byte and wraps at the end of the map.
// Registers never written read as the fill value.
//
// Subclasses give registers behaviour by overriding registerRead()/registerWritten(), which run
// with the chip's lock held.
//
// Every byte the bus wrote or read is recorded in order (accesses()); set()/get() are not.
#pragma once

#include "harness/I2cChip.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace kvtest {

class RegisterChip : public I2cChip {
public:
    // One byte that crossed the bus.
    struct Access {
        bool write = false;
        std::uint32_t address = 0;
        std::uint8_t value = 0;
    };

    explicit RegisterChip(unsigned addressBytes = 2, std::uint8_t fill = 0x00);

    void write(const Bytes& data) override;
    Bytes read(std::size_t length) override;

    // Test side.
    void set(std::uint32_t address, std::uint8_t value);
    void set(std::uint32_t address, const Bytes& values);
    std::uint8_t get(std::uint32_t address) const;
    Bytes get(std::uint32_t address, std::size_t length) const;
    std::uint32_t pointer() const;
    std::vector<Access> accesses() const;
    // Only the writes, in order.
    std::vector<Access> writes() const;
    void clearAccesses();

protected:
    // Value returned for a register read by the bus (default: the stored value or the fill value).
    virtual std::uint8_t registerRead(std::uint32_t address);
    // Called after the bus wrote `value` to a register (already stored).
    virtual void registerWritten(std::uint32_t address, std::uint8_t value);

    std::uint8_t stored(std::uint32_t address) const;
    void store(std::uint32_t address, std::uint8_t value);

private:
    std::uint32_t advance(std::uint32_t address) const;

    mutable std::recursive_mutex mutex_;
    unsigned addressBytes_;
    std::uint8_t fill_;
    std::uint32_t pointer_ = 0;
    std::map<std::uint32_t, std::uint8_t> registers_;
    std::vector<Access> accesses_;
};

}  // namespace kvtest
