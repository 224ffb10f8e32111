// Removing a lock file no one holds: the remover's descriptor may be of a file that was removed and
// made again under the same name since it was opened (by a releaser, a sweep or an administrator);
// the file now at the name may be another process's held lock, and must stay. Only the file the
// remover holds, still at its name and held by no one else, goes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "firmware/KvLockFolder.h"
#include "harness/UniqueFd.h"

namespace {

using kvtest::UniqueFd;

TEST(LockRemoval, TakesOnlyTheHeldFileStillAtItsNameAndHeldByNoOneElse)
{
    const struct {
        const char* name;
        bool replaced;     // the name was removed and made again after the remover opened it
        bool heldByOther;  // the file at the name is flocked through another open description
        bool removed;
    } cases[] = {
        {"the file at its name, held by no one else", false, false, true},
        {"the file at its name, shared by another holder", false, true, false},
        {"another file at the name, held by another process", true, true, false},
        {"another file at the name, held by no one", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string pattern = ::testing::TempDir() + "lock-removal-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        const std::string folderPath = pattern;
        const std::string path = folderPath + "/camera.lock";
        UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        UniqueFd mine(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(folder.valid() && mine.valid());
        if (c.replaced) {
            ASSERT_EQ(::unlink(path.c_str()), 0);
        }
        UniqueFd atName(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(atName.valid());
        if (c.heldByOther) {
            ASSERT_EQ(::flock(atName.get(), LOCK_SH | LOCK_NB), 0);
        }
        struct stat before {};
        ASSERT_EQ(::fstat(atName.get(), &before), 0);

        EXPECT_EQ(KvLockFolder::RemoveUnheld(folder.get(), "camera.lock", mine.get()), c.removed);

        struct stat after {};
        const bool named = ::lstat(path.c_str(), &after) == 0 && after.st_ino == before.st_ino;
        EXPECT_EQ(named, !c.removed) << "the file at the name";
        std::filesystem::remove_all(folderPath);
    }
}

}  // namespace
