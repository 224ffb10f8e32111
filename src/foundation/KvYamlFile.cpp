/*
 * Reads a file through KvRegularFile within a byte bound and parses it as YAML. Each refusal
 * becomes a YAML::Exception without a position.
 */
#include "foundation/KvYamlFile.h"

#include <cstdint>

#include <fmt/format.h>

#include "foundation/KvRegularFile.h"

YAML::Exception KvYamlFile::Refusal(const std::string& text)
{
    return YAML::Exception(YAML::Mark::null_mark(), text);
}

YAML::Node KvYamlFile::Load(const std::string& path, std::size_t maxBytes)
{
    std::string text;
    std::uint64_t size = 0;
    switch (KvRegularFile::Read(path, maxBytes, text, size)) {
    case KvRegularFile::Result::kRead:
        return YAML::Load(text);
    case KvRegularFile::Result::kNotRegular:
        throw Refusal(fmt::format("not a regular file: {}", path));
    case KvRegularFile::Result::kTooLarge:
        throw Refusal(fmt::format("{} holds {} bytes, more than the {} bytes allowed", path, size, maxBytes));
    case KvRegularFile::Result::kNotOpened:
        break;
    }
    // An unopened file, and any result the switch does not return for, ends in the library's
    // BadFile error.
    throw YAML::BadFile(path);
}
