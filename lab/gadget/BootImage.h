// An FX3 boot image file, read as the boot ROM reads one: "CY", a control byte, the image type
// 0xB0, then sections (length in 32-bit words, RAM address, the words, all little-endian) up to a
// section of length 0 whose address is the entry point, followed by the checksum word: the 32-bit
// sum of every data word before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class BootImage {
public:
    struct Section {
        std::uint32_t address = 0;
        std::vector<std::uint8_t> bytes;
    };

    // The image in the file at `path`; std::runtime_error naming what is wrong with it.
    static BootImage Read(const std::string& path);
    static BootImage Parse(const std::vector<std::uint8_t>& bytes);
    // The bytes of the file at `path`, as they are.
    static std::vector<std::uint8_t> FileBytes(const std::string& path);

    const std::vector<Section>& sections() const { return sections_; }
    std::uint32_t entry() const { return entry_; }
    std::uint32_t checksum() const { return checksum_; }
    // Bytes of all sections together.
    std::size_t size() const;

private:
    std::vector<Section> sections_;
    std::uint32_t entry_ = 0;
    std::uint32_t checksum_ = 0;
};
