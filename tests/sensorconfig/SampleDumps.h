// Dumps of one QAPU-family and one QAPO-family camera with every register the decoder reads, and
// the boot-data header they carry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SensorConfigFiles.h"

namespace sensorconfig {

// A version-3 boot-data header (125 bytes) followed by one more byte.
inline std::vector<uint8_t> SampleHeader(const std::string& productName, uint8_t byteAfter)
{
    std::vector<uint8_t> h;
    auto add = [&h](std::initializer_list<uint8_t> bytes) { h.insert(h.end(), bytes); };
    auto text = [&h](const std::string& s, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i)
            h.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    };
    add({3});                      // header version
    add({0x00, 0x01});             // content offset 0x0100
    add({0x34, 0x02});             // sensor type 0x0234
    for (uint8_t i = 0; i < 16; ++i)
        h.push_back(static_cast<uint8_t>(0xA0 + i)); // fuse ID
    text(productName, 64);
    text("LENS-6MM", 16);
    add({0x34, 0x12});             // fix checksum 0x1234
    add({3, 10});                  // firmware version 3.10
    add({0x02, 0x01});             // vendor firmware version 258
    add({0x07, 0x00});             // custom number 7
    add({24, 7, 15, 9, 5, 0});     // recorded 24-07-15 09:05:00
    add({0x20, 0x03});             // MIPI data rate 800
    add({0x00, 0x10, 0x00, 0x00}); // content length 4096
    add({0xEF, 0xBE});             // content checksum 0xBEEF
    add({0xFE, 0xCA});             // total checksum 0xCAFE
    h.push_back(byteAfter);
    return h;
}

// The registers of a QAPU-family board's MCU, in a 64-byte-name dump.
inline Dump QapuDump(const std::string& name = "QAPU-AR0234-C")
{
    Dump dump = Dump::Current(name);
    dump.Reg(0x3000, 0x1807).Reg(0x3002, 0x0305).Reg(0x3004, 0x0001).Reg(0x3006, 0x0102);
    dump.Reg(0x3008, 0x0234).Reg(0x300A, 0x0011);
    dump.Reg(0x3100, 1920).Reg(0x3102, 1080).Reg(0x3104, 0x0050).Reg(0x3106, 0).Reg(0x3108, 512).Reg(0x310A, 0x001E);
    dump.Reg(0x310C, 0x0000).Reg(0x310E, 0x0064).Reg(0x3110, 0x0001).Reg(0x3112, 0x86A0);
    dump.Reg(0x3116, 0x000C).Reg(0x3118, 0x0000).Reg(0x311A, 0x2710).Reg(0x3124, 0x0010);
    dump.Reg(0x3130, 0x0C80).Reg(0x3136, 0x000F).Reg(0x3138, 5000).Reg(0x313E, 0x1800);
    dump.Reg(0x3144, 0x5000).Reg(0x314A, 0x1000).Reg(0x3150, 0x0CCD).Reg(0x3156, 0x2000);
    dump.Reg(0x315C, 0x2800).Reg(0x3162, 0x0001).Reg(0x3164, 0x0006).Reg(0x3168, 0x0180);
    dump.Reg(0x316E, 0x0000).Reg(0x3170, 0x0080).Reg(0x317C, 0x000E).Reg(0x317E, 0x0320).Reg(0x3180, 0x005A);
    dump.HeaderBytes(0x4000, SampleHeader("QAPU-AR0234-C", 0));
    dump.Reg(0x4100, 0x0A00);
    return dump;
}

// The registers of a QAPO board (ISP and boot-data EEPROM), in a 20-byte-name dump of 26.7.2.
inline Dump QapoDump(const std::string& name = "DRA-AR0234")
{
    Dump dump = Dump::Old(name, "26.7.2");
    dump.HeaderBytes(0x0000, SampleHeader("DRA-AR0234-C", 0x5A));
    dump.Reg(0x100C, 0x0003).Reg(0x1010, 0x0100).Reg(0x1016, 0x000F).Reg(0x1018, 0x0050);
    dump.Reg(0x118C, 0x0040).Reg(0x118E, 0x0000);
    dump.Reg(0x2000, 1280).Reg(0x2002, 720).Reg(0x2012, 0x0001).Reg(0x2020, 0x3C00);
    dump.Reg(0x2024, 0x0000).Reg(0x2026, 0x0064).Reg(0x2028, 0x0001).Reg(0x202A, 0x86A0);
    dump.Reg(0x5002, 0x0009).Reg(0x5006, 0x0300).Reg(0x500C, 0x0000).Reg(0x500E, 0x8235).Reg(0x501A, 0xFE80);
    dump.Reg(0x5100, 0x0007).Reg(0x510A, 6500).Reg(0x5440, 0x3C01).Reg(0x6034, 0x0258).Reg(0x6132, 0x0200);
    dump.Reg(0x7000, 0xF800).Reg(0x7002, 0x1000).Reg(0x7006, 0x1800).Reg(0x700A, 0x1000);
    dump.Reg(0x700C, 0x0800).Reg(0x7010, 0x0000);
    return dump;
}

}  // namespace sensorconfig
