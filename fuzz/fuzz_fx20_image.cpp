// FX20 combined images, as read and as read again with the head and trailer checksums made right,
// so that the section heads behind them are reached.
#include <cstdint>
#include <vector>

#include "FuzzFile.h"
#include "firmware/KvFX20Crc32.h"
#include "firmware/KvFX20ImageBuilder.h"

namespace {

void Put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

void Load(const uint8_t* data, size_t size)
{
    KvFX20ImageBuilder builder;
    if (builder.loadCombinedImage(FuzzInputFile(data, size)) == Success)
        builder.validateAll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Load(data, size);
    if (size < 68)
        return 0;
    std::vector<uint8_t> sealed(data, data + size);
    Put32(sealed, 0, KvFX20ImageBuilder::kMagic);
    Put32(sealed, 28, KvFX20CalculateCRC32(sealed.data(), 28));
    Put32(sealed, size - 4, KvFX20CalculateCRC32(sealed.data(), size - 4));
    Load(sealed.data(), sealed.size());
    return 0;
}
