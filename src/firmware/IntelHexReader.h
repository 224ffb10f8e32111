// Reads FX20 firmware from Intel HEX text into one contiguous image, from the lowest to the
// highest address holding data, gaps filled with 0xFF; a later byte for an address replaces an
// earlier one. Records: data (00), end of file (01), extended segment (02) and linear (04)
// address; 03 and 05 are taken and ignored.
//
// Refused before any image is built: lines without ":", shorter than a record or than their byte
// count, with characters that are not hexadecimal digits, with a wrong checksum or an unknown
// record type, addresses beyond 32 bits, and a span of more than kMaxSpan bytes.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "firmware/KvFX20BuildResult.h"

class IntelHexReader {
public:
    static constexpr uint32_t kMaxSpan = 0x80000;
    using Log = std::function<void(const std::string& message, bool isError)>;

    explicit IntelHexReader(Log log) : m_log(std::move(log)) {}

    // Success with `out` replaced by the image; otherwise `out` is left as it was.
    KvFX20BuildResult Read(std::istream& text, std::vector<uint8_t>& out);

private:
    static constexpr uint32_t kPageBits = 12;
    static constexpr uint32_t kPageSize = 1u << kPageBits;
    // The bytes of 4 KiB of address space and which of them a record set.
    struct Page {
        uint32_t number = 0;
        std::array<uint8_t, kPageSize> bytes{};
        std::bitset<kPageSize> present;
    };
    struct Record {
        unsigned count = 0;
        unsigned address = 0;
        unsigned type = 0;
    };

    bool ParseLine(const std::string& line, unsigned number, bool& done);
    bool StoreData(const Record& record, unsigned number);
    void Store(uint32_t address, uint8_t value);
    bool Fail(const std::string& message);
    void Reset();

    Log m_log;
    std::vector<Page> m_pages;
    uint32_t m_base = 0;
    uint32_t m_lowest = 0xFFFFFFFF;
    uint32_t m_highest = 0;
    uint64_t m_distinct = 0;
    size_t m_lastPage = 0;
    std::vector<uint8_t> m_bytes;  // the current line's digit pairs
    KvFX20BuildResult m_failure = Fx20HexParseError;
};
