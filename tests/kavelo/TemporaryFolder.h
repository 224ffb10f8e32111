// A temporary folder of a test's own under /tmp, removed with what it holds.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace kvtest {

class TemporaryFolder {
public:
    TemporaryFolder()
    {
        char name[] = "/tmp/kavelo-test-XXXXXX";
        path_ = ::mkdtemp(name) ? name : "";
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace kvtest
