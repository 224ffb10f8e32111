// The header of a sensor-configuration dump file: a zero-filled product-name field (64 bytes in
// current dumps, 20 in older ones) followed by a 15-byte zero-filled version text. The register
// records follow it to the end of the file.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

class KvSensorConfigFormat {
public:
    static constexpr std::size_t kNameField = 64;
    static constexpr std::size_t kOldNameField = 20;
    static constexpr std::size_t kVersionField = 15;
    static constexpr const char* kVersion = "26.9.1";

    // Reads an N-byte name field and the version field from the start of the stream and leaves it
    // after them; false when either read comes short. Texts end at their first zero byte.
    template <std::size_t N>
    static bool ReadHeaderFields(std::istream& stream, std::string& productName, std::string& version);

    // Reads the header in the layout its version text calls for and leaves the stream on the first
    // record; false when the file is too short for either layout.
    static bool ReadHeader(std::istream& stream, std::string& productName);

    // The header of a dump written now: the name cut to 63 characters, then "26.9.1".
    static std::string MakeHeader(const std::string& productName);

private:
    // -1, 0 or 1 as `version` (exactly three decimal numbers) is below, at or above 26.7.2; false
    // when it is not such a text.
    static bool CompareWithLastOldVersion(const std::string& version, int& order);
};

extern template bool KvSensorConfigFormat::ReadHeaderFields<KvSensorConfigFormat::kNameField>(std::istream&,
                                                                                              std::string&,
                                                                                              std::string&);
extern template bool KvSensorConfigFormat::ReadHeaderFields<KvSensorConfigFormat::kOldNameField>(std::istream&,
                                                                                                 std::string&,
                                                                                                 std::string&);
