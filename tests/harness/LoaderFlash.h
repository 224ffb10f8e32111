// The flash array behind a boot-loader model: erased cells read 0xFF, programming lands only on
// erased cells, and a weak cell (a test's fault) loses bit 0 whenever it is programmed. Not locked:
// the model owning it guards it.
#pragma once

#include "harness/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvtest {

class LoaderFlash {
public:
    explicit LoaderFlash(std::size_t size);

    std::size_t size() const { return cells_.size(); }
    // Clipped to the end of the flash.
    Bytes read(std::uint32_t address, std::size_t length) const;
    // Test side: the bytes as they are, erased or not.
    void write(std::uint32_t address, const Bytes& bytes);
    void erase(std::uint32_t start, std::size_t count);
    bool erased(std::uint32_t address, std::size_t count) const;
    // False, the cell kept, when it is not erased.
    bool program(std::uint32_t address, std::uint8_t value);
    void weakenCell(std::uint32_t address);

private:
    Bytes cells_;
    std::vector<std::uint32_t> weak_;
};

}  // namespace kvtest
