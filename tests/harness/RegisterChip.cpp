/*
 * Implements the register chip. Bus traffic goes through write() and read(), which both move the
 * shared pointer and log each byte. The test-side set() and get() reach the same map without
 * touching the pointer or the log. Every path holds the recursive mutex, and store() and stored()
 * lock it again inside callers that already hold it, including the subclass hooks.
 */
#include "harness/RegisterChip.h"

#include <stdexcept>

namespace kvtest {

RegisterChip::RegisterChip(unsigned addressBytes, std::uint8_t fill) : addressBytes_(addressBytes), fill_(fill)
{
    // Only 1 or 2 address bytes are accepted, so advance() masks to 8 or 16 bits.
    if (addressBytes_ != 1 && addressBytes_ != 2) {
        throw std::invalid_argument("register address of 1 or 2 bytes");
    }
}

std::uint32_t RegisterChip::advance(std::uint32_t address) const
{
    // Wraps at the top of the map: with 2 address bytes the mask is 0xFFFF and 0xFFFF advances to
    // 0; with 1 byte, 0xFF advances to 0.
    return (address + 1) & ((1u << (8 * addressBytes_)) - 1);
}

void RegisterChip::write(const Bytes& data)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A message shorter than the register address leaves the pointer alone.
    if (data.size() < addressBytes_) {
        return;
    }
    // The address is built most significant byte first, so {0x12, 0x34, 0xAB} with 2 address bytes
    // aims the pointer at 0x1234 and stores 0xAB there.
    std::uint32_t address = 0;
    for (unsigned i = 0; i < addressBytes_; ++i) {
        address = (address << 8) | data[i];
    }
    // A message holding only the address moves the pointer and stores nothing, which is how a
    // following read is aimed.
    pointer_ = address;
    for (std::size_t i = addressBytes_; i < data.size(); ++i) {
        store(pointer_, data[i]);
        accesses_.push_back(Access{true, pointer_, data[i]});
        // The hook runs after the byte is stored and logged and before the pointer moves, so it
        // sees the address the byte went to.
        registerWritten(pointer_, data[i]);
        pointer_ = advance(pointer_);
    }
}

Bytes RegisterChip::read(std::size_t length)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Bytes data;
    data.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        // Goes through the overridable registerRead(), so a subclass can answer with something
        // other than the stored byte; the log records what the bus actually got.
        data.push_back(registerRead(pointer_));
        accesses_.push_back(Access{false, pointer_, data.back()});
        pointer_ = advance(pointer_);
    }
    return data;
}

void RegisterChip::set(std::uint32_t address, std::uint8_t value)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    store(address, value);
}

void RegisterChip::set(std::uint32_t address, const Bytes& values)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Consecutive values land at consecutive addresses, with the same wrap as bus writes.
    for (std::uint8_t value : values) {
        store(address, value);
        address = advance(address);
    }
}

std::uint8_t RegisterChip::get(std::uint32_t address) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return stored(address);
}

Bytes RegisterChip::get(std::uint32_t address, std::size_t length) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Bytes values;
    for (std::size_t i = 0; i < length; ++i) {
        values.push_back(stored(address));
        address = advance(address);
    }
    return values;
}

std::uint32_t RegisterChip::pointer() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return pointer_;
}

std::vector<RegisterChip::Access> RegisterChip::accesses() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return accesses_;
}

std::vector<RegisterChip::Access> RegisterChip::writes() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<Access> out;
    for (const Access& access : accesses_) {
        if (access.write) {
            out.push_back(access);
        }
    }
    return out;
}

void RegisterChip::clearAccesses()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    accesses_.clear();
}

std::uint8_t RegisterChip::registerRead(std::uint32_t address)
{
    return stored(address);
}

void RegisterChip::registerWritten(std::uint32_t, std::uint8_t) {}

std::uint8_t RegisterChip::stored(std::uint32_t address) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto found = registers_.find(address);
    // An unwritten register reads as fill_ and is not added to the map.
    return found == registers_.end() ? fill_ : found->second;
}

void RegisterChip::store(std::uint32_t address, std::uint8_t value)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    registers_[address] = value;
}

}  // namespace kvtest
