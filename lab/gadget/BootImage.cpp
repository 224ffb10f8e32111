/*
 * Splits an FX3 boot image into its loadable sections. After a four-byte header come records, each
 * a little-endian word count, a load address and that many data words. A record whose count is
 * zero ends the image: its address is the entry point, and one checksum word follows. Read loads
 * the whole file and passes its bytes to Parse.
 */
#include "BootImage.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

constexpr std::size_t kHeader = 4;
constexpr std::uint8_t kExecutableImage = 0xB0;

std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    // For example, at 6 in an 8-byte image throws, since 10 > 8.
    if (at + 4 > bytes.size())
        throw std::runtime_error("the image ends inside a section");
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

BootImage BootImage::Read(const std::string& path)
{
    return Parse(FileBytes(path));
}

std::vector<std::uint8_t> BootImage::FileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot open " + path);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

BootImage BootImage::Parse(const std::vector<std::uint8_t>& bytes)
{
    // Byte 2 of the header is not checked.
    if (bytes.size() < kHeader || bytes[0] != 'C' || bytes[1] != 'Y' || bytes[3] != kExecutableImage)
        throw std::runtime_error("not an FX3 boot image");
    BootImage image;
    for (std::size_t at = kHeader;;) {
        const std::uint32_t words = Word(bytes, at);
        const std::uint32_t address = Word(bytes, at + 4);
        at += 8;
        // Any bytes after the checksum word are ignored.
        if (words == 0) {
            image.entry_ = address;
            image.checksum_ = Word(bytes, at);
            return image;
        }
        // Comparing the count with the whole words left cannot overflow for a huge count. For
        // example, with at 12 in 20 bytes, two words fit.
        if (words > (bytes.size() - at) / 4)
            throw std::runtime_error("the image ends inside a section");
        const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(at);
        image.sections_.push_back({address, std::vector<std::uint8_t>(begin, begin + 4 * static_cast<std::ptrdiff_t>(words))});
        at += 4 * static_cast<std::size_t>(words);
    }
}

std::size_t BootImage::size() const
{
    std::size_t total = 0;
    for (const Section& section : sections_)
        total += section.bytes.size();
    return total;
}
