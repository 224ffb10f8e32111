// A YAML document read from a regular file of bounded size. The YAML library would read a file
// whole whatever its size, wait for ever on a FIFO without a writer and read a device such as
// /dev/zero without end; here only a regular file is read, and a larger one than the caller's bound
// is refused by its size before any of it is read.
#pragma once

#include <cstddef>
#include <string>

#include <yaml-cpp/yaml.h>

class KvYamlFile {
public:
    // The document in the file at `path`. Throws a YAML::Exception, as the library's own reader
    // does, when the file can't be opened or parsed ("bad file: <path>" and the parser's texts), is
    // not a regular file ("not a regular file: <path>"), or holds more than `maxBytes` bytes.
    static YAML::Node Load(const std::string& path, std::size_t maxBytes);
    // A failure of our own while a document is read, reported like the library's: its text alone,
    // with no position.
    static YAML::Exception Refusal(const std::string& text);
};
