/*
 * Watches a plain file that hook processes append to. install creates it empty, and each poll
 * rereads the whole file and keeps only the lines beyond those already seen.
 */
#include "harness/BootModeSwitchFile.h"

#include "harness/Testbed.h"

#include <fstream>

namespace kvtest {

BootModeSwitchFile::BootModeSwitchFile(std::string path) : path_(std::move(path)) {}

std::shared_ptr<BootModeSwitchFile> BootModeSwitchFile::install(Testbed& bed, const std::string& name)
{
    auto file = std::make_shared<BootModeSwitchFile>("/dev/" + name);
    bed.writeFile(file->path(), "");
    return file;
}

std::optional<std::uint8_t> BootModeSwitchFile::poll()
{
    // The file is read outside the lock. New lines are told apart from old ones only by their
    // count, so the file is expected only to grow.
    std::ifstream in(path_);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<std::uint8_t> mode;
    for (std::size_t i = lines_.size(); i < all.size(); ++i) {
        lines_.push_back(all[i]);
        // Lines must match exactly: "1 " or "1\r" is recorded but ignored. If "1", "x" and "0"
        // were appended since the last call, poll returns 0.
        if (all[i] == "0" || all[i] == "1")
            mode = static_cast<std::uint8_t>(all[i][0] - '0');
    }
    return mode;
}

std::vector<std::string> BootModeSwitchFile::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

}  // namespace kvtest
