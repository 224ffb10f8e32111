/*
 * Writes the dump header in the 64-byte name layout and reads it back in either layout. ReadHeader
 * first tries the 20-byte name and keeps it when the version text is at or below 26.7.2. Otherwise
 * it rereads with the 64-byte name and keeps it when the version is above; when neither fits it
 * settles on the 20-byte read. ParseVersion and CompareWithLastOldVersion decide which layout a
 * version belongs to.
 */
#include "models/KvSensorConfigFormat.h"

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

namespace {

// Dumps whose version is not above this one carry the 20-byte name field.
const std::array<long long, 3> kLastOldVersion = {26, 7, 2};

std::string FieldText(const char* field, std::size_t size)
{
    // Stops at the first zero byte or at the field's end, so a field filled to the end keeps all
    // its bytes.
    std::size_t length = 0;
    while (length < size && field[length] != '\0')
        ++length;
    return std::string(field, length);
}

// Decimal numbers separated by single dots, each at least one digit and within int32.
bool ParseVersion(const std::string& text, std::vector<long long>& parts)
{
    if (text.empty())
        return false;
    long long part = 0;
    bool digits = false;
    for (char c : text) {
        if (c == '.') {
            // A leading dot or two dots in a row fail: "26..1" is rejected.
            if (!digits)
                return false;
            parts.push_back(part);
            part = 0;
            digits = false;
        } else if (c >= '0' && c <= '9') {
            part = part * 10 + (c - '0');
            // Checked at each digit, so part never exceeds INT_MAX * 10 + 9 and cannot overflow.
            if (part > INT_MAX)
                return false;
            digits = true;
        } else {
            return false;
        }
    }
    // A trailing dot fails: "26.9." is rejected.
    if (!digits)
        return false;
    parts.push_back(part);
    return true;
}

} // namespace

template <std::size_t N>
bool KvSensorConfigFormat::ReadHeaderFields(std::istream& stream, std::string& productName, std::string& version)
{
    stream.clear();
    // Rewinds, and clears a failed state from an earlier try, so each layout is read from byte 0.
    stream.seekg(0);
    std::array<char, N> name{};
    std::array<char, kVersionField> versionField{};
    if (!stream.read(name.data(), name.size()) || !stream.read(versionField.data(), versionField.size()))
        return false;
    productName = FieldText(name.data(), name.size());
    version = FieldText(versionField.data(), versionField.size());
    return true;
}

template bool KvSensorConfigFormat::ReadHeaderFields<KvSensorConfigFormat::kNameField>(std::istream&, std::string&,
                                                                                       std::string&);
template bool KvSensorConfigFormat::ReadHeaderFields<KvSensorConfigFormat::kOldNameField>(std::istream&,
                                                                                          std::string&,
                                                                                          std::string&);

bool KvSensorConfigFormat::ReadHeader(std::istream& stream, std::string& productName)
{
    std::string version;
    int order = 0;
    if (ReadHeaderFields<kOldNameField>(stream, productName, version) && CompareWithLastOldVersion(version, order) &&
        order <= 0)
        return true;
    if (ReadHeaderFields<kNameField>(stream, productName, version) && CompareWithLastOldVersion(version, order) &&
        order > 0)
        return true;
    // Leaves the stream after 20 + 15 = 35 bytes.
    return ReadHeaderFields<kOldNameField>(stream, productName, version);
}

std::string KvSensorConfigFormat::MakeHeader(const std::string& productName)
{
    std::string header(kNameField + kVersionField, '\0');
    // Cut to 63 characters so the name field keeps at least one zero byte.
    productName.copy(&header[0], std::min(productName.size(), kNameField - 1));
    const std::string version = kVersion;
    version.copy(&header[kNameField], version.size());
    return header;
}

bool KvSensorConfigFormat::CompareWithLastOldVersion(const std::string& version, int& order)
{
    std::vector<long long> parts;
    if (!ParseVersion(version, parts) || parts.size() != kLastOldVersion.size())
        return false;
    order = 0;
    for (std::size_t i = 0; i < parts.size() && order == 0; ++i) {
        // The first differing part decides: "26.9.1" differs at 9 > 7, giving 1.
        if (parts[i] != kLastOldVersion[i])
            order = parts[i] < kLastOldVersion[i] ? -1 : 1;
    }
    return true;
}
