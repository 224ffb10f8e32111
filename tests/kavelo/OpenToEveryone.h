// Opening a test's own folders to another user, as /dev and /sys are open on a machine.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace kavelotest {

// Every file of the folder tree at `top` (the top too) readable, writable and searchable by every
// user; links are left as they are.
inline void OpenToEveryone(const std::string& top)
{
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::permissions(top, fs::perms::all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::recursive_directory_iterator(top, ignored))
        if (!entry.is_symlink())
            fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add, ignored);
}

}  // namespace kavelotest
