// A file of this fuzzing process holding the current input, for readers that take a path.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

inline std::string FuzzInputFile(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/kvfuzz-" + std::to_string(::getpid()) + ".bin";
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        if (size > 0)
            std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    return path;
}
