// The boot-data EEPROM of the QAPO boards: 128 KiB answering at two I2C addresses, 0x54 for the
// lower and 0x55 for the upper 64 KiB, each with a 2-byte offset sent most significant byte first.
// Erased cells read 0xFF.
//
// A write message is the 2-byte offset followed by at most one page of data (256 bytes) that
// stays inside its page; a message with only the offset sets the read pointer. A sequential read
// runs on from the pointer inside the 64 KiB bank of the address it was sent to: a read past
// offset 0xFFFF at 0x54 goes on at offset 0x0000 of the lower half, never into the upper one.
// Protocol faults are reported as harness faults and refused (EREMOTEIO): a message shorter than
// the offset, a write longer than a page or crossing a page boundary. Nothing is written then.
//
// A worn cell (setStuckCell) holds its value whatever is written to it; the write is taken
// without complaint, as a real part takes it.
//
// Made with std::make_shared; plug both halves with plugInto(bus) or plugInto(tunnel); memory()
// and fill() for the test side.
#pragma once

#include "harness/Bytes.h"
#include "harness/I2cChip.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kvtest {

class I2cBusModel;
class MakerXuModel;

class BootDataEepromModel : public std::enable_shared_from_this<BootDataEepromModel> {
public:
    static constexpr std::uint8_t kLowerAddress = 0x54;
    static constexpr std::uint8_t kUpperAddress = 0x55;
    static constexpr std::size_t kSize = 128 * 1024;
    static constexpr std::size_t kHalfSize = kSize / 2;
    static constexpr std::size_t kPageSize = 256;

    // One write message as the memory took it.
    struct Write {
        std::uint32_t address = 0;  // 17-bit memory address
        Bytes data;
    };

    BootDataEepromModel();

    // The chip answering at 0x54 (half 0) or 0x55 (half 1).
    std::shared_ptr<I2cChip> half(unsigned index);
    void plugInto(I2cBusModel& bus);
    void plugInto(MakerXuModel& tunnel);

    // Test side.
    void fill(std::uint32_t address, const Bytes& bytes);
    Bytes memory(std::uint32_t address, std::size_t length) const;
    // The cell at `address` holds `value` from now on, whatever is written to it.
    void setStuckCell(std::uint32_t address, std::uint8_t value);
    std::vector<Write> writes() const;

private:
    class Half;

    void writeMessage(unsigned half, const Bytes& data);
    Bytes readMessage(unsigned half, std::size_t length);

    mutable std::mutex mutex_;
    std::vector<std::uint8_t> cells_;
    std::uint32_t pointer_ = 0;
    std::vector<Write> writes_;
    std::map<std::uint32_t, std::uint8_t> stuck_;
};

}  // namespace kvtest
