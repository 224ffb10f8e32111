// Intel HEX benchmark: a 512 KiB FX20 firmware image written as Intel HEX is read by the image
// builder and by "objcopy -I ihex -O binary --gap-fill 0xFF"; the two images are compared and the
// times per read and their ratio are printed. Not a test.
//   bench_hex_parse [rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "firmware/KvFX20ImageBuilder.h"

namespace {

// 512 KiB is 524288 bytes, which makes 32768 data records of 16 bytes each.
constexpr size_t kImageSize = 512 * 1024;
// The image spans 0x00100000 to 0x0017FFFF, so the upper 16 address bits run from 0x0010 to 0x0017
// and HexText writes eight extended linear address records.
constexpr uint32_t kBaseAddress = 0x00100000;

std::string Record(unsigned type, unsigned address, const uint8_t* data, size_t length)
{
    // The checksum covers the count, both address bytes, the type and every data byte; the low
    // byte is then negated. For the end record, 0+0+0+1 gives 1 and 0x100-1 gives 0xFF, matching
    // ":00000001FF".
    unsigned sum = static_cast<unsigned>(length) + (address >> 8 & 0xFF) + (address & 0xFF) + type;
    char text[16];
    std::snprintf(text, sizeof(text), ":%02X%04X%02X", static_cast<unsigned>(length), address & 0xFFFF, type);
    std::string line = text;
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(text, sizeof(text), "%02X", data[i]);
        line += text;
        sum += data[i];
    }
    // The outer mask turns 0x100 into 00 when the sum's low byte is zero.
    std::snprintf(text, sizeof(text), "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text;
}

std::string HexText(const std::vector<uint8_t>& image)
{
    std::string text;
    // No address>>16 can equal ~0u, so the first pass always emits a type 4 record.
    uint32_t upper = ~0u;
    for (size_t offset = 0; offset < image.size(); offset += 16) {
        const uint32_t address = kBaseAddress + static_cast<uint32_t>(offset);
        // The base is 64 KiB aligned and records step by 16, so no data record crosses a 64 KiB
        // boundary; each boundary gets its own type 4 record.
        if (address >> 16 != upper) {
            upper = address >> 16;
            const uint8_t high[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
            text += Record(4, 0, high, 2);
        }
        // The min shortens only a final partial record; 512 KiB divides by 16, so here every
        // record holds 16 bytes.
        text += Record(0, address & 0xFFFF, image.data() + offset, std::min<size_t>(16, image.size() - offset));
    }
    return text + ":00000001FF\n";
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

template <class Body>
double MillisecondsPerRound(int rounds, Body&& body)
{
    // The time spans all rounds and is divided by them; main keeps rounds at least 1.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        body();
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / rounds;
}

}  // namespace

int main(int argc, char** argv)
{
    // A non-numeric argument makes atoi return 0, which max raises to 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    char folderPattern[] = "/tmp/kvhexbench-XXXXXX";
    if (::mkdtemp(folderPattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = folderPattern;
    const std::string hexPath = folder + "/firmware.hex";
    const std::string binPath = folder + "/objcopy.bin";

    std::vector<uint8_t> image(kImageSize);
    std::mt19937 random(2026);
    std::generate(image.begin(), image.end(), [&random] { return static_cast<uint8_t>(random()); });
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // first parse.
    std::ofstream(hexPath) << HexText(image);

    KvFX20ImageBuilder builder;
    std::vector<uint8_t> parsed;
    bool builderOk = true;
    const double builderMs = MillisecondsPerRound(rounds, [&] {
        // Once a round fails, builderOk stays false and later rounds skip the call.
        builderOk = builderOk && builder.parseIntelHex(hexPath, parsed) == Success;
    });
    const std::string command = "objcopy -I ihex -O binary --gap-fill 0xFF " + hexPath + " " + binPath;
    bool objcopyOk = true;
    const double objcopyMs = MillisecondsPerRound(rounds, [&] { objcopyOk = objcopyOk && std::system(command.c_str()) == 0; });
    const std::vector<uint8_t> reference = ReadAll(binPath);

    std::cout << "Intel HEX of " << kImageSize << " bytes (" << ReadAll(hexPath).size() << " bytes of text), " << rounds
              << " rounds\n";
    std::cout << "  image builder: " << builderMs << " ms per read" << (builderOk ? "" : " (FAILED)") << "\n";
    std::cout << "  objcopy:       " << objcopyMs << " ms per read (process start included)"
              << (objcopyOk ? "" : " (FAILED)") << "\n";
    std::cout << "  ratio builder/objcopy: " << builderMs / objcopyMs << "\n";
    // The builder's output must match both objcopy's file and the generated image.
    const bool same = parsed == reference && parsed == image;
    std::cout << "  images " << (same ? "identical" : "DIFFER") << " (builder " << parsed.size() << " bytes, objcopy "
              << reference.size() << " bytes)\n";
    std::remove(hexPath.c_str());
    std::remove(binPath.c_str());
    ::rmdir(folder.c_str());
    return same && builderOk && objcopyOk ? 0 : 1;
}
