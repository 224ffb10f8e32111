/*
 * Parses Intel HEX text into one FX20 image: Read pulls lines from a growing block buffer,
 * TakeLine drops white space, ParseLine decodes and checks each record, and StoreData writes data
 * bytes into a window of 2 * kMaxSpan bytes. Reset clears this state at the start of each Read, so
 * a reader can be used again. Every failure goes through Fail, which logs it as an error, and Read
 * then returns m_failure.
 */
#include "firmware/IntelHexReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <sstream>

namespace {

// A record has ':' plus the count, four address digits, the type and the checksum, so it is at
// least 11 characters, as in ":00000001FF".
constexpr size_t kMinRecordLength = 11;
// Six digit pairs ensure that m_bytes[4] and m_bytes[5], which address records read, exist even
// when the record's count says fewer.
constexpr size_t kAddressRecordLength = 13;
constexpr size_t kBlockSize = 64 * 1024;

// Character classes: a hexadecimal digit's value, or one of two marks.
constexpr uint8_t kSpace = 0x40;
// Both marks lie above the four low bits, so OR-ing the classes of hexadecimal digits (values 0 to
// 15) never sets them, and ParseLine can find any bad character with one test.
constexpr uint8_t kOther = 0x80;

constexpr std::array<uint8_t, 256> MakeClasses()
{
    std::array<uint8_t, 256> classes{};
    for (auto& c : classes)
        c = kOther;
    for (int c = '0'; c <= '9'; ++c)
        classes[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        classes[c] = static_cast<uint8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c)
        classes[c] = static_cast<uint8_t>(c - 'A' + 10);
    for (char c : {' ', '\t', '\n', '\v', '\f', '\r'})
        classes[static_cast<unsigned char>(c)] = kSpace;
    return classes;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

uint8_t ClassOf(char c)
{
    // Going through unsigned char sends chars above 127 to indexes 128 to 255, which are all
    // kOther.
    return kClasses[static_cast<unsigned char>(c)];
}

std::string Hex(uint32_t value)
{
    // Writes upper-case hexadecimal without leading zeros; for example, 8192 gives "2000".
    std::ostringstream text;
    text << std::uppercase << std::hex << value;
    return text.str();
}

}  // namespace

void IntelHexReader::Reset()
{
    m_window.clear();
    m_present.clear();
    m_windowStart = 0;
    m_base = 0;
    m_lowest = 0xFFFFFFFF;
    m_highest = 0;
    m_distinct = 0;
    // Only StoreData switches this to Fx20FileTooLarge.
    m_failure = Fx20HexParseError;
}

bool IntelHexReader::Fail(const std::string& message)
{
    if (m_log)
        m_log(message, true);
    return false;
}

KvFX20BuildResult IntelHexReader::Read(std::istream& text, std::vector<uint8_t>& out)
{
    Reset();
    // Lines are taken out of a buffer filled block by block; a line longer than what is buffered
    // makes the buffer grow, as reading it whole would.
    std::vector<char> buffer(kBlockSize);
    size_t begin = 0;
    size_t end = 0;
    bool atEnd = false;
    unsigned number = 0;
    bool done = false;
    while (!done) {
        const char* lineEnd =
            static_cast<const char*>(std::memchr(buffer.data() + begin, '\n', end - begin));
        // When no complete line is buffered, the leftover bytes move to the front, the buffer
        // doubles only when it is full, and the rest is filled; a short read marks the end of
        // input.
        if (lineEnd == nullptr && !atEnd) {
            if (begin > 0) {
                std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(begin),
                          buffer.begin() + static_cast<std::ptrdiff_t>(end), buffer.begin());
                end -= begin;
                begin = 0;
            }
            if (end == buffer.size())
                buffer.resize(buffer.size() * 2);
            text.read(buffer.data() + end, static_cast<std::streamsize>(buffer.size() - end));
            end += static_cast<size_t>(text.gcount());
            atEnd = !text;
            continue;
        }
        if (lineEnd == nullptr && begin == end)
            break;
        const size_t length = lineEnd != nullptr ? static_cast<size_t>(lineEnd - (buffer.data() + begin)) : end - begin;
        // On failure `out` is left untouched. An end-of-file record sets done, and the text after
        // it is never read.
        if (!TakeLine(buffer.data() + begin, length, ++number, done))
            return m_failure;
        begin += length + (lineEnd != nullptr ? 1 : 0);
        if (lineEnd == nullptr)
            break;
    }
    if (m_distinct == 0) {
        Fail("No data found in HEX file");
        return Fx20HexParseError;
    }
    // Bytes stored at 0x100 and 0x1FF give an image of 256 bytes, with the unset ones left at
    // 0xFF.
    const auto first = m_window.begin() + static_cast<std::ptrdiff_t>(m_lowest - m_windowStart);
    const auto last = m_window.begin() + static_cast<std::ptrdiff_t>(m_highest - m_windowStart) + 1;
    out.assign(first, last);
    if (m_log)
        m_log("Parsed HEX file: " + std::to_string(m_distinct) + " bytes, address range 0x" + Hex(m_lowest) +
                  " - 0x" + Hex(m_highest),
              false);
    return Success;
}

bool IntelHexReader::TakeLine(const char* line, size_t length, unsigned number, bool& done)
{
    // White space at the end (a carriage return) is simply cut off; a line with any inside is
    // parsed from a copy without it.
    while (length > 0 && ClassOf(line[length - 1]) == kSpace)
        --length;
    if (length == 0)
        return true;
    // In the common case the line is parsed in place, with no copy.
    if (std::none_of(line, line + length, [](char c) { return ClassOf(c) == kSpace; }))
        return ParseLine(line, length, number, done);
    m_compact.clear();
    std::copy_if(line, line + length, std::back_inserter(m_compact), [](char c) { return ClassOf(c) != kSpace; });
    return ParseLine(m_compact.data(), m_compact.size(), number, done);
}

bool IntelHexReader::ParseLine(const char* line, size_t length, unsigned number, bool& done)
{
    if (line[0] != ':')
        return Fail("Invalid HEX format at line " + std::to_string(number));
    if (length < kMinRecordLength)
        return Fail("Line too short at line " + std::to_string(number));
    // The two-digit groups from position 1 on; an odd last character belongs to none, but must
    // still be a digit.
    const size_t pairs = (length - 1) / 2;
    m_bytes.resize(pairs);
    uint8_t classes = 0;
    unsigned sum = 0;
    const char* digits = line + 1;
    for (size_t i = 0; i < pairs; ++i) {
        const uint8_t high = ClassOf(digits[2 * i]);
        const uint8_t low = ClassOf(digits[2 * i + 1]);
        classes |= high | low;
        const auto byte = static_cast<uint8_t>(high << 4 | low);
        m_bytes[i] = byte;
        sum += byte;
    }
    if ((length - 1) % 2 != 0)
        classes |= ClassOf(line[length - 1]);
    if ((classes & (kSpace | kOther)) != 0)
        return Fail("Invalid HEX format at line " + std::to_string(number));
    // The sum of every byte, checksum included, must be 0 modulo 256; for the end-of-file record,
    // 0x01 + 0xFF = 0x100.
    if ((sum & 0xFF) != 0)
        return Fail("Checksum error at line " + std::to_string(number));
    // The bytes are the count, the big-endian address and the type; data starts at m_bytes[4].
    const Record record{m_bytes[0], static_cast<unsigned>(m_bytes[1] << 8 | m_bytes[2]), m_bytes[3]};
    if (record.type > 5)
        return Fail("Unknown record type at line " + std::to_string(number));
    const bool addressRecord = record.type == 2 || record.type == 4;
    // A count of 16 needs 11 + 32 = 43 characters.
    if (length < kMinRecordLength + 2 * record.count || (addressRecord && length < kAddressRecordLength))
        return Fail("Line too short at line " + std::to_string(number));

    switch (record.type) {
    case 0: return StoreData(record, number);
    case 1: done = true; return true;
    // The base holds for all later data records: segment 0x1000 gives 0x10000, and linear 0x0800
    // gives 0x08000000.
    case 2: m_base = static_cast<uint32_t>(m_bytes[4] << 8 | m_bytes[5]) * 16; return true;
    case 4: m_base = static_cast<uint32_t>(m_bytes[4] << 8 | m_bytes[5]) << 16; return true;
    default: return true;
    }
}

bool IntelHexReader::StoreData(const Record& record, unsigned number)
{
    if (record.count == 0)
        return true;
    // Working in 64 bits keeps the sum from wrapping: base 0xFFFF0000, address 0xFFFF and count 2
    // end at 0x100000000, which is refused.
    const uint64_t first = static_cast<uint64_t>(m_base) + record.address;
    const uint64_t last = first + record.count - 1;
    if (last > 0xFFFFFFFFull)
        return Fail("Address beyond 32 bits at line " + std::to_string(number));
    const uint64_t lowest = std::min<uint64_t>(m_lowest, first);
    const uint64_t highest = std::max<uint64_t>(m_distinct == 0 ? last : m_highest, last);
    // With kMaxSpan at 0x80000, a span from 0 to 0x7FFFF passes and one from 0 to 0x80000 fails.
    if (highest - lowest + 1 > kMaxSpan) {
        m_failure = Fx20FileTooLarge;
        return Fail("FX20 firmware too large: " + std::to_string(highest - lowest + 1) +
                    " bytes (max: " + std::to_string(kMaxSpan) + ")");
    }
    // The window is placed once, kMaxSpan below the first stored address or at 0, so every byte
    // the span check lets through fits inside it; a first address of 0x08000000 gives a start of
    // 0x07F80000 and an offset of 0x80000.
    if (m_window.empty()) {
        m_windowStart = first >= kMaxSpan ? first - kMaxSpan : 0;
        m_window.assign(2 * static_cast<size_t>(kMaxSpan), 0xFF);
        m_present.assign(m_window.size(), 0);
    }
    const size_t offset = static_cast<size_t>(first - m_windowStart);
    const uint8_t* data = m_bytes.data() + 4;
    std::copy(data, data + record.count, m_window.begin() + static_cast<std::ptrdiff_t>(offset));
    uint8_t* present = m_present.data() + offset;
    unsigned fresh = 0;
    // present[k] ^ 1 is 1 only for a byte not set before, so a repeated address replaces the data
    // without adding to m_distinct.
    for (unsigned k = 0; k < record.count; ++k) {
        fresh += present[k] ^ 1u;
        present[k] = 1;
    }
    m_distinct += fresh;
    m_lowest = static_cast<uint32_t>(lowest);
    m_highest = static_cast<uint32_t>(highest);
    return true;
}
