// Reads FX20 firmware from Intel HEX text into one contiguous image, from the lowest to the
// highest address holding data, gaps filled with 0xFF; a later byte for an address replaces an
// earlier one. Records: data (00), end of file (01), extended segment (02) and linear (04)
// address; 03 and 05 are taken and ignored.
//
// Refused before any image is built: lines without ":", shorter than a record or than their byte
// count, with characters that are not hexadecimal digits, with a wrong checksum or an unknown
// record type, addresses beyond 32 bits, and a span of more than kMaxSpan bytes.
//
// The text is read in blocks and taken apart in place, line by line; white space is removed only
// from the lines that carry it. Since no two stored bytes lie kMaxSpan or more apart, every byte
// lands in a window of twice that size around the first one stored, which is the image itself
// once the text is read.
#pragma once

#include <cstddef>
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
    struct Record {
        unsigned count = 0;
        unsigned address = 0;
        unsigned type = 0;
    };

    // One line as read (its line end removed); false when it ends the parse with a failure.
    bool TakeLine(const char* line, std::size_t length, unsigned number, bool& done);
    // One line without white space.
    bool ParseLine(const char* line, std::size_t length, unsigned number, bool& done);
    bool StoreData(const Record& record, unsigned number);
    bool Fail(const std::string& message);
    void Reset();

    Log m_log;
    std::vector<uint8_t> m_window;   // 2 * kMaxSpan bytes from m_windowStart on; 0xFF where unset
    std::vector<uint8_t> m_present;  // 1 where a record set the byte
    uint64_t m_windowStart = 0;
    uint32_t m_base = 0;
    uint32_t m_lowest = 0xFFFFFFFF;
    uint32_t m_highest = 0;
    uint64_t m_distinct = 0;
    std::vector<uint8_t> m_bytes;  // the current line's digit pairs
    std::string m_compact;         // the current line without its white space
    KvFX20BuildResult m_failure = Fx20HexParseError;
};
