// The page the desktop's browser is opened on: a file that only sends the browser on to the
// viewer's URL, in a folder of its own that only the user may enter (0700, the file 0600), so
// that the token never stands on a command line (`ps` shows every program's to every user).
// Removed with its folder when the object goes.
#pragma once

#include <string>

namespace kavelo {

class LaunchFile {
public:
    // Throws CommandError (kExitFailed) when the folder or the file cannot be made.
    explicit LaunchFile(const std::string& url);
    ~LaunchFile();
    LaunchFile(const LaunchFile&) = delete;
    LaunchFile& operator=(const LaunchFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

}  // namespace kavelo
