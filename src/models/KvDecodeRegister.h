// Decoder of sensor-configuration register dumps: finds the camera series of a dump, indexes the
// named register fields of the series' tables by address, reads the dump's register records and
// turns them into a JSON document laid out as a camera profile.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

class KvDecodeRegister {
public:
    // Where a named field lies in the 16-bit register space.
    struct KvRegisterInfo {
        uint16_t address; // register word holding the field's most significant bits
        uint8_t msb;      // top bit of the field within that word, counted from bit 0
        uint32_t width;   // field size in bits; wider fields continue in the following words
    };

    // One named field found at an address of the index.
    struct KvRegisterMatch {
        std::string tableName;    // section of the decoded document
        std::string registerName; // member name within the section
        uint8_t msb;
        uint32_t bits;
    };

    using RegisterTable = std::unordered_map<std::string, KvRegisterInfo>;
    // (section name, table) pairs in the order they are indexed.
    using TableSet = std::vector<std::pair<std::string, const RegisterTable*>>;
    // Address -> fields starting there. Addresses ascend; at one address the fields follow the
    // table set's order and, within one table, the higher msb first.
    using RegisterIndex = std::map<uint32_t, std::vector<KvRegisterMatch>>;
    using ValueMap = std::unordered_map<uint16_t, uint16_t>;
    using Allocator = rapidjson::MemoryPoolAllocator<>;

    // The section of "KvConfig.conf" whose "products" list names a part of `productName`; the
    // first such section in file order, or an empty text.
    std::string GetSeriesFromProductName(std::string productName) const;
    // The tables a series decodes with; empty for a series without registers.
    static TableSet TableSetForSeries(const std::string& series);
    // The register tables of the QAPO family, as its dumps are written and decoded.
    static TableSet QapoTableSet();
    static void BuildRegisterIndex(RegisterIndex& index, const TableSet& tableSet);

    // Reads the 4-byte records to the end of the stream; a later record replaces an earlier one.
    ValueMap DecodeConfig(std::istream& stream);
    // Makes `document` the decoded profile. Fields whose registers the dump lacks are left out and
    // named in one warning.
    void DecodeToJson(rapidjson::Document& document, std::istream& stream, const RegisterIndex& index);
    void AddOSPSchema(rapidjson::Document& document);

    // Value of one index entry; every register it needs must be present (see HasRegistersFor).
    rapidjson::Value ExtractRegisterValue(const uint16_t& address, const KvRegisterMatch& match);
    rapidjson::Value CalculateProperties(const uint16_t& address, const KvRegisterMatch& match);
    static uint64_t ConvertModeValue(std::string name, uint64_t raw);
    rapidjson::Value DecodeHeader(const uint16_t& address, const KvRegisterMatch& match);
    rapidjson::Value ConvertCrossRegHeader(const uint16_t& address, const KvRegisterMatch& match);
    rapidjson::Value ConvertHeaderArray(const uint16_t& address, const KvRegisterMatch& match);
    // True when every register the entry's value is made of is in `values`.
    bool HasRegistersFor(const uint16_t& address, const KvRegisterMatch& match) const;

    ValueMap values;
    std::string productName;
    Allocator* allocator = nullptr;

private:
    // The registers an index entry reads, first to last.
    std::vector<uint16_t> RegistersOf(uint16_t address, const KvRegisterMatch& match) const;
    uint16_t Reg(uint32_t address) const;
    uint8_t Hi(uint32_t address) const { return static_cast<uint8_t>(Reg(address) >> 8); }
    uint8_t Lo(uint32_t address) const { return static_cast<uint8_t>(Reg(address) & 0xFF); }
    // The bits of a field that lies in one register.
    uint64_t FieldOfRegister(uint16_t address, const KvRegisterMatch& match) const;
    // Header bytes of a field that starts in the low byte of `address`.
    std::vector<uint8_t> HeaderBytes(uint16_t address, std::size_t count) const;
    rapidjson::Value Text(const std::string& text);
};
