// Lookup of the library's configuration files and the reader of "KvConfig.conf".
#pragma once

#include <cstddef>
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
    // order, each once. Only a regular file of at most kConfigFileMaxBytes is read: anything else
    // (a FIFO, a device, a directory) fails like a file that can't be opened, and a larger file is
    // refused by its size, unread.
    // The bound: the file lists some dozens of product names in about a kilobyte; 256 KiB is far
    // above that, and the map made of it (each "," can start an empty value) stays within some 20 MB.
    static constexpr std::size_t kConfigFileMaxBytes = 256 * 1024;
    int ReadConfigFile(const std::string& path, ConfigMap& config, std::vector<std::string>* sections = nullptr) const;
    // Items of the text between delimiters; no empty item after a trailing delimiter.
    std::vector<std::string> split(const std::string& text, char delimiter) const;

private:
    void ParseLine(const std::string& line, std::string& section, ConfigMap& config,
                   std::vector<std::string>* sections) const;
};
