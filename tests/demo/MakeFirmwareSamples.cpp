// Writes the sample firmware files of the simulated firmware machine, good and bad, and their
// README.txt into a folder (the build's samples/):
//
//   kavelo_firmware_samples <folder>
#include <cstdio>
#include <string>

#include "FirmwareSamples.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    std::string error;
    if (!kvtest::FirmwareSamples::writeTo(argv[1], error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    return 0;
}
