// The fixture of the guarded output file's tests (KvOpenOutputFile, KvOpenAppendFile): a
// temporary folder of the test's own, removed with everything in it, and in it a shared sticky
// world-writable folder (as /tmp) for what another user plants.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace guardedfile {

// The user that plants files and links in the shared folder.
constexpr uid_t kOtherUser = 65534;

inline std::string ReadText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class GuardedFileTest : public ::testing::Test {
public:
    void SetUp() override
    {
        char name[] = "/tmp/kv-guarded-file-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder = name;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // A sticky world-writable folder "shared" in the test's folder, owned by `owner`.
    std::string SharedFolder(uid_t owner = 0)
    {
        const std::string shared = folder + "/shared";
        std::filesystem::create_directory(shared);
        EXPECT_EQ(::chown(shared.c_str(), owner, owner), 0);
        EXPECT_EQ(::chmod(shared.c_str(), 01777), 0);
        return shared;
    }

    std::string folder;
};

}  // namespace guardedfile
