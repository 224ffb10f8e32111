// A scratch folder of the test's own, removed with everything in it when the test ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "harness/Bytes.h"

namespace bootdatatest {

class FileScratch {
public:
    FileScratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvbootdata.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
    }
    ~FileScratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    FileScratch(const FileScratch&) = delete;
    FileScratch& operator=(const FileScratch&) = delete;

    // Writes `bytes` to a file of that name in the folder; returns its path.
    std::string write(const std::string& name, const kvtest::Bytes& bytes) const
    {
        const std::string path = (folder_ / name).string();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string path(const std::string& name) const { return (folder_ / name).string(); }

private:
    std::filesystem::path folder_;
};

}  // namespace bootdatatest
