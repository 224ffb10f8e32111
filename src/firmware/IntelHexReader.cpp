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
    m_lastPage = 0;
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
    // The two-digit groups from position 1 on; an odd last character belongs to none.
    m_bytes.clear();
    for (size_t position = 1; position < line.size(); position += 2) {
        const int high = HexDigit(line[position]);
        const int low = position + 1 < line.size() ? HexDigit(line[position + 1]) : 0;
        if (high < 0 || low < 0)
            return Fail("Invalid HEX format" + where);
        if (position + 1 < line.size())
            m_bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    unsigned sum = 0;
    for (uint8_t byte : m_bytes)
        sum += byte;
    if ((sum & 0xFF) != 0)
        return Fail("Checksum error" + where);
    const Record record{m_bytes[0], static_cast<unsigned>(m_bytes[1] << 8 | m_bytes[2]), m_bytes[3]};
    if (record.type > 5)
        return Fail("Unknown record type" + where);
    const bool addressRecord = record.type == 2 || record.type == 4;
    if (line.size() < kMinRecordLength + 2 * record.count || (addressRecord && line.size() < 13))
        return Fail("Line too short" + where);

    switch (record.type) {
    case 0: return StoreData(record, number);
    case 1: done = true; return true;
    case 2: m_base = static_cast<uint32_t>(m_bytes[4] << 8 | m_bytes[5]) * 16; return true;
    case 4: m_base = static_cast<uint32_t>(m_bytes[4] << 8 | m_bytes[5]) << 16; return true;
    default: return true;
    }
}

bool IntelHexReader::StoreData(const Record& record, unsigned number)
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
        Store(static_cast<uint32_t>(first + k), m_bytes[4 + k]);
    return true;
}

void IntelHexReader::Store(uint32_t address, uint8_t value)
{
    const uint32_t pageNumber = address >> kPageBits;
    if (m_lastPage >= m_pages.size() || m_pages[m_lastPage].number != pageNumber) {
        auto found = std::lower_bound(m_pages.begin(), m_pages.end(), pageNumber,
                                      [](const Page& p, uint32_t n) { return p.number < n; });
        if (found == m_pages.end() || found->number != pageNumber) {
            Page fresh;
            fresh.number = pageNumber;
            found = m_pages.insert(found, fresh);
        }
        m_lastPage = static_cast<size_t>(found - m_pages.begin());
    }
    Page* page = &m_pages[m_lastPage];
    const uint32_t slot = address & (kPageSize - 1);
    if (!page->present[slot]) {
        page->present[slot] = true;
        ++m_distinct;
    }
    page->bytes[slot] = value;
    m_lowest = std::min(m_lowest, address);
    m_highest = m_distinct == 1 ? address : std::max(m_highest, address);
}
