// Files of the sensor-configuration tests: a temporary folder (removed with everything in it), dump
// files built record by record, and the committed golden JSON files.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "harness/ForkedCall.h"

namespace sensorconfig {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Plants another user's (`owner`'s) mode-666 file holding `bytes` at `path`, or a FIFO when `fifo`
// says so, with a reader kept open, so that an open for writing is judged by the shared-folder
// guards alone and not refused for want of a reader. Gives the reader's descriptor, or -1 for a file.
inline int PlantFile(const std::string& path, bool fifo, const std::string& bytes, uid_t owner)
{
    int reader = -1;
    if (fifo) {
        EXPECT_EQ(mkfifo(path.c_str(), 0666), 0);
        reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(reader, 0);
    } else {
        WriteFile(path, bytes);
    }
    EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
    EXPECT_EQ(chmod(path.c_str(), 0666), 0);
    return reader;
}

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvsensorconfig-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string operator/(const std::string& name) const { return path + "/" + name; }
    // Names of the files in the folder, sorted.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string path;
};

// Runs `body` in a forked child that gave up root for the user and group "nobody" (no
// supplementary groups), as an ordinary caller; its result, or -1 when the child could not drop
// root or ended abnormally.
inline int RunAsNobody(const std::function<int()>& body)
{
    constexpr uid_t kNobody = 65534;
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 || geteuid() == 0)
            _exit(255);
        _exit(body() == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status) == 0 ? 0 : 1;
}

using kvtest::RunInChild;

// "KvConfig.conf" in a folder of its own, found through KAVELOSDK_CONFIG_PATH.
class ConfigFolder {
public:
    explicit ConfigFolder(const std::string& content)
    {
        WriteFile(folder / "KvConfig.conf", content);
        setenv("KAVELOSDK_CONFIG_PATH", folder.path.c_str(), 1);
    }
    ~ConfigFolder() { unsetenv("KAVELOSDK_CONFIG_PATH"); }

    TempFolder folder;
};

// The maker's series as the library's configuration file lists them.
inline const char* kSeriesConfig = "/ camera series and the product names they cover\n"
                                   "[QAPU]\n"
                                   "products = QAPU-,QAPE-\n"
                                   "[DRO]\n"
                                   "products = DRO-,DRU-\n"
                                   "[DRA]\n"
                                   "products = DRA-\n"
                                   "[RECOVERY]\n"
                                   "products = RECOVERY\n";

// A dump file: a header in either layout, then 4-byte records.
class Dump {
public:
    // Header as the writers make it now: a 64-byte name field and "26.9.1".
    static Dump Current(const std::string& name) { return Dump(name, 64, "26.9.1"); }
    // Header with a 20-byte name field and the given version text.
    static Dump Old(const std::string& name, const std::string& version) { return Dump(name, 20, version); }

    Dump& Reg(uint16_t address, uint16_t value)
    {
        bytes += static_cast<char>(address & 0xFF);
        bytes += static_cast<char>(address >> 8);
        bytes += static_cast<char>(value >> 8);
        bytes += static_cast<char>(value & 0xFF);
        return *this;
    }
    // Header bytes laid over 16-bit registers from `base`: byte k in the register base + k - k % 2,
    // in its high half when k is even.
    Dump& HeaderBytes(uint16_t base, const std::vector<uint8_t>& header)
    {
        for (std::size_t k = 0; k < header.size(); k += 2) {
            const uint8_t low = k + 1 < header.size() ? header[k + 1] : 0;
            Reg(static_cast<uint16_t>(base + k), static_cast<uint16_t>(header[k] << 8 | low));
        }
        return *this;
    }
    Dump& Raw(const std::string& tail)
    {
        bytes += tail;
        return *this;
    }

    std::string bytes;

private:
    Dump(const std::string& name, std::size_t nameField, const std::string& version)
        : bytes(nameField + 15, '\0')
    {
        bytes.replace(0, std::min(name.size(), nameField), name.substr(0, nameField));
        bytes.resize(nameField + 15, '\0');
        bytes.replace(nameField, version.size(), version);
        bytes.resize(nameField + 15, '\0');
    }
};

// The committed golden file `name` of tests/data/sensorconfig; written instead when
// KAVELO_UPDATE_GOLDEN is set.
inline std::string GoldenPath(const std::string& name)
{
    const char* data = std::getenv("KAVELO_TEST_DATA");
    return std::string(data ? data : "tests/data") + "/sensorconfig/" + name;
}

inline void ExpectGolden(const std::string& name, const std::string& text)
{
    if (std::getenv("KAVELO_UPDATE_GOLDEN") != nullptr)
        WriteFile(GoldenPath(name), text);
    EXPECT_EQ(text, ReadFile(GoldenPath(name))) << "golden file " << name;
}

}  // namespace sensorconfig
