/*
 * Holds the board's EEPROMs and SPI flash behind one mutex and decides what the boot ROM would
 * start. An EEPROM device appears in the map only once it is written, and reads and bootImage()
 * treat absent devices as erased. bootImage() joins EEPROM devices 0 to 7 into one byte stream and
 * checks it with WholeImage(), then checks the SPI flash.
 */
#include "harness/Fx3BootMemory.h"

#include <algorithm>

namespace kvtest {

namespace {

constexpr std::uint8_t kNormalImage = 0xB0;
constexpr std::size_t kHead = 4;

std::uint32_t Le32(const Bytes& bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

}  // namespace

void Fx3BootMemory::setEepromSize(std::size_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    eepromSize_ = bytes;
}

std::size_t Fx3BootMemory::eepromSize() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return eepromSize_;
}

Bytes Fx3BootMemory::eeprom(int select) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = eeproms_.find(select);
    return found == eeproms_.end() ? Bytes(eepromSize_, 0xFF) : found->second;
}

std::vector<int> Fx3BootMemory::eepromSelects() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> selects;
    for (const auto& entry : eeproms_)
        selects.push_back(entry.first);
    return selects;
}

void Fx3BootMemory::writeEeprom(int select, std::size_t offset, const Bytes& data)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Creates the device erased on its first write, sized by eepromSize_ at that moment; a later
    // setEepromSize() does not resize it.
    Bytes& device = eeproms_.try_emplace(select, Bytes(eepromSize_, 0xFF)).first->second;
    std::copy(data.begin(), data.end(), device.begin() + static_cast<std::ptrdiff_t>(offset));
}

Bytes Fx3BootMemory::spi(std::size_t offset, std::size_t length) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return Bytes(spi_.begin() + static_cast<std::ptrdiff_t>(offset),
                 spi_.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

void Fx3BootMemory::eraseSpiSector(std::size_t sector)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::fill(spi_.begin() + static_cast<std::ptrdiff_t>(sector * kSectorSize),
              spi_.begin() + static_cast<std::ptrdiff_t>((sector + 1) * kSectorSize), 0xFF);
}

void Fx3BootMemory::writeSpi(std::size_t offset, const Bytes& data)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::copy(data.begin(), data.end(), spi_.begin() + static_cast<std::ptrdiff_t>(offset));
}

Bytes Fx3BootMemory::eepromsInOrder() const
{
    // The boot ROM reads the EEPROM devices one after the other from device select 0; a device
    // never written reads erased.
    Bytes all;
    // The caller must already hold mutex_, because this reads eeproms_ and eepromSize_ without
    // locking.
    for (int select = 0; select < 8; ++select) {
        auto found = eeproms_.find(select);
        const Bytes device = found == eeproms_.end() ? Bytes(eepromSize_, 0xFF) : found->second;
        all.insert(all.end(), device.begin(), device.end());
    }
    return all;
}

std::optional<Fx3BootMemory::BootImage> Fx3BootMemory::bootImage() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    BootImage image;
    // The EEPROM wins when both memories hold a whole image; the SPI flash is tried only when the
    // EEPROM stream fails.
    if (WholeImage(eepromsInOrder(), &image) || WholeImage(spi_, &image))
        return image;
    return std::nullopt;
}

bool Fx3BootMemory::WholeImage(const Bytes& bytes, BootImage* image)
{
    // The header is 'C', 'Y', a control byte with bit 0 clear, and then the image type.
    if (bytes.size() < kHead || bytes[0] != 'C' || bytes[1] != 'Y' || (bytes[2] & 1) != 0 || bytes[3] != kNormalImage)
        return false;
    BootImage loaded;
    std::uint32_t sum = 0;
    std::size_t at = kHead;
    // Each section is a word count and a load address, both little-endian, followed by that many
    // data words.
    while (at + 8 <= bytes.size()) {
        const std::uint32_t words = Le32(bytes, at);
        const std::uint32_t address = Le32(bytes, at + 4);
        at += 8;
        // A whole image example: the 4 header bytes, a section of 1 word holding 5, then count 0,
        // the entry address and checksum 5, which is 28 bytes in all.
        if (words == 0) {
            if (at + 4 > bytes.size() || Le32(bytes, at) != sum)
                return false;
            loaded.entry = address;
            if (image)
                *image = std::move(loaded);
            return true;
        }
        // Compares against the words left instead of computing at + 4 * words, which could
        // overflow.
        if (words > (bytes.size() - at) / 4)
            return false;
        for (std::uint32_t i = 0; i < words; ++i) {
            // The sum wraps modulo 2^32, as the checksum word does.
            sum += Le32(bytes, at + 4 * i);
            for (std::uint32_t b = 0; b < 4; ++b)
                loaded.ram[address + 4 * i + b] = bytes[at + 4 * i + b];
        }
        at += 4 * static_cast<std::size_t>(words);
    }
    // Running out of bytes before a closing section means the image was cut.
    return false;
}

}  // namespace kvtest
