// Boot-data header files: a version-2 header file, and a version-3 header at the start of a file
// or of a QAPU firmware image's boot-data section.
#include <cstdint>
#include <memory>

#include "FuzzFile.h"
#include "KvTypes.h"
#include "firmware/KvBootDataHeaderFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = FuzzInputFile(data, size);
    std::unique_ptr<KvHeaderV2> v2;
    KvBootDataHeaderFile::ReadV2(path, v2);
    std::unique_ptr<KvHeaderV3> v3;
    KvBootDataHeaderFile::ReadV3(path, v3);
    return 0;
}
