// Intel HEX text for FX20 firmware.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/IntelHexReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    IntelHexReader reader(nullptr);
    // The bytes become text with any zero bytes kept, since the string is built from the pointer
    // and the size.
    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<uint8_t> out;
    reader.Read(text, out);
    return 0;
}
