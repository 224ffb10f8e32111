// Lookup of the library's configuration files and the reader of "KvConfig.conf".
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

// Section name -> key -> values in file order.
using ConfigMap = std::unordered_map<std::string, std::unordered_map<std::string, std::vector<std::string>>>;

class KvReadConfig {
public:
    // Candidate paths of a configuration type ("KvConfig", "KvExposure", "KvBSLMode") in search order;
    // empty for an unknown type.
    std::vector<std::string> GetConfigPath(const std::string& type) const;
    // The first candidate that is a regular file, or an empty text.
    std::string CheckConfigFile(const std::vector<std::string>& candidates) const;
    // Adds the sections, keys and values of the file to the map; 0 on success, -1 on failure. When
    // `sections` is given, the names of the file's section headers are appended to it in file
    // order, each once.
    int ReadConfigFile(const std::string& path, ConfigMap& config, std::vector<std::string>* sections = nullptr) const;
    // Items of the text between delimiters; no empty item after a trailing delimiter.
    std::vector<std::string> split(const std::string& text, char delimiter) const;

private:
    void ParseLine(const std::string& line, std::string& section, ConfigMap& config,
                   std::vector<std::string>* sections) const;
};
