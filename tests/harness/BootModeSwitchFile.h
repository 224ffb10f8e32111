// A file under /dev through which a board's boot-loader hook command switches the MCU the way a
// board-specific script would (a GPIO, a reset line): each line appended to it ("1" boot loader,
// "0" application) is one switch. Hook commands are separate processes whose writes reach the
// test bed's files but not the models, so the MCU that follows the file (MakerMcuModel::
// followSwitch) looks at it before every message it receives.
//
//   auto file = BootModeSwitchFile::install(bed, "kvtest-bsl");   // "/dev/kvtest-bsl", empty
//   hook: echo 1 >> /dev/kvtest-bsl
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kvtest {

class Testbed;

class BootModeSwitchFile {
public:
    explicit BootModeSwitchFile(std::string path);
    static std::shared_ptr<BootModeSwitchFile> install(Testbed& bed, const std::string& name);

    const std::string& path() const { return path_; }
    // The mode of the last line appended since the previous call, if any; lines other than
    // "0" and "1" are recorded and ignored.
    std::optional<std::uint8_t> poll();
    // Every line seen so far.
    std::vector<std::string> lines() const;

private:
    std::string path_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace kvtest
