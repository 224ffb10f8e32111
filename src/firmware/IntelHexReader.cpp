#include "firmware/IntelHexReader.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>
#include <sstream>

namespace {

constexpr size_t kMinRecordLength = 11;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of `digits` hexadecimal digits from `position` (all checked to be digits before).
unsigned Field(const std::string& line, size_t position, size_t digits)
{
    unsigned value = 0;
    for (size_t i = 0; i < digits; ++i)
        value = value * 16 + static_cast<unsigned>(HexDigit(line[position + i]));
    return value;
}

std::string Hex(uint32_t value)
{
    std::ostringstream text;
    text << std::uppercase << std::hex << value;
    return text.str();
}

}  // namespace

void IntelHexReader::Reset()
{
    m_pages.clear();
    m_base = 0;
    m_lowest = 0xFFFFFFFF;
    m_highest = 0;
    m_distinct = 0;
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
    std::string line;
    unsigned number = 0;
    bool done = false;
    while (!done && std::getline(text, line)) {
        ++number;
        line.erase(std::remove_if(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
                   line.end());
        if (line.empty())
            continue;
        if (!ParseLine(line, number, done))
            return m_failure;
    }
    if (m_distinct == 0) {
        Fail("No data found in HEX file");
        return Fx20HexParseError;
    }
    std::vector<uint8_t> image(static_cast<size_t>(m_highest - m_lowest) + 1, 0xFF);
    for (const Page& page : m_pages) {
        const uint32_t start = page.number << kPageBits;
        for (uint32_t i = 0; i < kPageSize; ++i)
            if (page.present[i])
                image[start + i - m_lowest] = page.bytes[i];
    }
    out.swap(image);
    if (m_log)
        m_log("Parsed HEX file: " + std::to_string(m_distinct) + " bytes, address range 0x" + Hex(m_lowest) +
                  " - 0x" + Hex(m_highest),
              false);
    return Success;
}

bool IntelHexReader::ParseLine(const std::string& line, unsigned number, bool& done)
{
    const std::string where = " at line " + std::to_string(number);
    if (line[0] != ':')
        return Fail("Invalid HEX format" + where);
    if (line.size() < kMinRecordLength)
        return Fail("Line too short" + where);
    if (!std::all_of(line.begin() + 1, line.end(), [](char c) { return HexDigit(c) >= 0; }))
        return Fail("Invalid HEX format" + where);

    Record record{Field(line, 1, 2), Field(line, 3, 4), Field(line, 7, 2)};
    unsigned sum = 0;
    for (size_t position = 1; position + 1 < line.size(); position += 2)
        sum += Field(line, position, 2);
    if ((sum & 0xFF) != 0)
        return Fail("Checksum error" + where);
    if (record.type > 5)
        return Fail("Unknown record type" + where);
    const bool addressRecord = record.type == 2 || record.type == 4;
    if (line.size() < kMinRecordLength + 2 * record.count || (addressRecord && line.size() < 13))
        return Fail("Line too short" + where);

    switch (record.type) {
    case 0: return StoreData(line, record, number);
    case 1: done = true; return true;
    case 2: m_base = Field(line, 9, 4) * 16; return true;
    case 4: m_base = Field(line, 9, 4) << 16; return true;
    default: return true;
    }
}

bool IntelHexReader::StoreData(const std::string& line, const Record& record, unsigned number)
{
    if (record.count == 0)
        return true;
    const uint64_t first = static_cast<uint64_t>(m_base) + record.address;
    const uint64_t last = first + record.count - 1;
    if (last > 0xFFFFFFFFull)
        return Fail("Address beyond 32 bits at line " + std::to_string(number));
    const uint64_t lowest = std::min<uint64_t>(m_lowest, first);
    const uint64_t highest = std::max<uint64_t>(m_distinct == 0 ? last : m_highest, last);
    if (highest - lowest + 1 > kMaxSpan) {
        m_failure = Fx20FileTooLarge;
        return Fail("FX20 firmware too large: " + std::to_string(highest - lowest + 1) +
                    " bytes (max: " + std::to_string(kMaxSpan) + ")");
    }
    for (unsigned k = 0; k < record.count; ++k)
        Store(static_cast<uint32_t>(first + k), static_cast<uint8_t>(Field(line, 9 + 2 * k, 2)));
    return true;
}

void IntelHexReader::Store(uint32_t address, uint8_t value)
{
    const uint32_t pageNumber = address >> kPageBits;
    auto page = std::lower_bound(m_pages.begin(), m_pages.end(), pageNumber,
                                 [](const Page& p, uint32_t n) { return p.number < n; });
    if (page == m_pages.end() || page->number != pageNumber) {
        Page fresh;
        fresh.number = pageNumber;
        page = m_pages.insert(page, fresh);
    }
    const uint32_t slot = address & (kPageSize - 1);
    if (!page->present[slot]) {
        page->present[slot] = true;
        ++m_distinct;
    }
    page->bytes[slot] = value;
    m_lowest = std::min(m_lowest, address);
    m_highest = m_distinct == 1 ? address : std::max(m_highest, address);
}
