/*
 * Finds and reads the library's configuration files. GetConfigPath lists the candidate paths of a
 * known type in search order, CheckConfigFile picks the first regular file among them, and
 * ReadConfigFile loads that file under a size bound and hands it line by line to ParseLine, which
 * adds to the caller's ConfigMap. The current section is carried from line to line within one read
 * and starts empty, so keys before any header land under "".
 */
#include "foundation/KvReadConfig.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <system_error>

#include "foundation/KvLogger.h"
#include "foundation/KvRegularFile.h"

namespace {

constexpr const char* kConfigEnvVar = "KAVELOSDK_CONFIG_PATH";
constexpr const char* kLocalConfigFolder = "config/";
constexpr const char* kSystemConfigFolder = "/usr/share/kavelosdk/";
constexpr std::string_view kKeySeparator = " = ";

// Anything but these three types gives nullptr, which GetConfigPath reports as unknown.
const char* ConfigFileName(const std::string& type)
{
    if (type == "KvConfig") {
        return "KvConfig.conf";
    }
    if (type == "KvExposure") {
        return "KvExposure.yaml";
    }
    if (type == "KvBSLMode") {
        return "KvBSLMode.yaml";
    }
    return nullptr;
}

std::string JoinPaths(const std::vector<std::string>& paths)
{
    std::string joined;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) {
            joined += ", ";
        }
        joined += paths[i];
    }
    return joined;
}

bool IsRegularFile(const std::string& path)
{
    std::error_code ec;
    // Both calls follow links, so a link to a regular file counts as one; any error counts as no
    // file.
    if (!std::filesystem::exists(path, ec) || ec) {
        return false;
    }
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::is_regular_file(status);
}

} // namespace

std::vector<std::string> KvReadConfig::GetConfigPath(const std::string& type) const
{
    const char* fileName = ConfigFileName(type);
    if (fileName == nullptr) {
        KvLogger::warn("Unknown config type: {}", type);
        return {};
    }

    std::vector<std::string> candidates;
    // With the variable set to /etc/kv, "KvConfig" gives /etc/kv/KvConfig.conf,
    // config/KvConfig.conf, KvConfig.conf, /usr/share/kavelosdk/KvConfig.conf; the relative ones
    // resolve against the working directory.
    if (const char* folder = std::getenv(kConfigEnvVar)) {
        candidates.push_back(std::string(folder) + "/" + fileName);
    }
    candidates.push_back(std::string(kLocalConfigFolder) + fileName);
    candidates.push_back(fileName);
    candidates.push_back(std::string(kSystemConfigFolder) + fileName);
    return candidates;
}

std::string KvReadConfig::CheckConfigFile(const std::vector<std::string>& candidates) const
{
    for (const std::string& candidate : candidates) {
        if (IsRegularFile(candidate)) {
            return candidate;
        }
    }
    // Every settings file is optional (the library goes on with its defaults): a missing one is
    // news, not an error.
    KvLogger::info("Config file not found at: {}", JoinPaths(candidates));
    return {};
}

int KvReadConfig::ReadConfigFile(const std::string& path, ConfigMap& config, std::vector<std::string>* sections) const
{
    // This overload throws std::filesystem::filesystem_error when the status cannot be read,
    // instead of returning false.
    if (!std::filesystem::exists(path)) {
        KvLogger::error("Failed to get Config file");
        return -1;
    }
    std::string text;
    std::uint64_t size = 0;
    // Every failure returns before parsing starts, so the map is left as it was.
    switch (KvRegularFile::Read(path, kConfigFileMaxBytes, text, size)) {
    case KvRegularFile::Result::kRead:
        break;
    case KvRegularFile::Result::kTooLarge:
        KvLogger::error("Config file {} holds {} bytes, more than the {} bytes allowed", path, size,
                        kConfigFileMaxBytes);
        return -1;
    case KvRegularFile::Result::kNotOpened:
    case KvRegularFile::Result::kNotRegular:
        KvLogger::error("Failed to open the Config file");
        return -1;
    }

    std::istringstream file(text);
    std::string section;
    std::string line;
    // The map is never cleared, so reading a second file merges into it and a repeated key appends
    // its values.
    while (std::getline(file, line)) {
        ParseLine(line, section, config, sections);
    }
    KvLogger::debug("Success to get the Config Map");
    return 0;
}

void KvReadConfig::ParseLine(const std::string& line, std::string& section, ConfigMap& config,
                             std::vector<std::string>* sections) const
{
    // Nothing is trimmed: only a line whose very first character is '/' is skipped.
    if (line.empty() || line.front() == '/') {
        return;
    }
    if (line.front() == '[' && line.back() == ']') {
        // "[Camera]" gives "Camera"; "[]" gives the empty section.
        section = line.substr(1, line.size() - 2);
        if (sections != nullptr && std::find(sections->begin(), sections->end(), section) == sections->end()) {
            sections->push_back(section);
        }
        return;
    }
    // The first exact " = " splits the line, so "a = b = c" has key "a" and the single value "b =
    // c".
    const std::size_t separator = line.find(kKeySeparator);
    if (separator == std::string::npos) {
        return;
    }
    const std::string key = line.substr(0, separator);
    // "ids = 1,,2," gives "1", "", "2"; "x = " gives nothing, and that key is not created.
    const std::vector<std::string> values = split(line.substr(separator + kKeySeparator.size()), ',');
    if (values.empty()) {
        return;
    }
    // operator[] creates the section and key on first use.
    std::vector<std::string>& stored = config[section][key];
    stored.insert(stored.end(), values.begin(), values.end());
}

std::vector<std::string> KvReadConfig::split(const std::string& text, char delimiter) const
{
    std::vector<std::string> items;
    std::istringstream stream(text);
    std::string item;
    // Empty text yields no items.
    while (std::getline(stream, item, delimiter)) {
        items.push_back(item);
    }
    return items;
}
