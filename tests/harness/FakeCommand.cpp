/*
 * Fakes a command: the constructor makes a temporary folder holding a script and its output text,
 * then puts that folder first in PATH. Each run appends its arguments, one per line, and then a
 * marker line to a calls file, prints the output and exits with the given status. calls() splits
 * that file at the markers. The destructor restores PATH and deletes the folder.
 */
#include "harness/FakeCommand.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kvtest {

namespace {

constexpr const char* kEndOfCall = "--end-of-call--";

}  // namespace

FakeCommand::FakeCommand(const std::string& name, const std::string& output, int exitStatus)
{
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/kvtest-command-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;

    std::ofstream(dir_ + "/output", std::ios::binary) << output;
    const std::string script = dir_ + "/" + name;
    {
        // The tools run by absolute path: PATH finds this very script first, so a fake named
        // like one of them would otherwise call itself.
        std::ofstream file(script);
        file << "#!/bin/sh\n"
             << "if [ \"$#\" -gt 0 ]; then /bin/printf '%s\\n' \"$@\"; fi >> '" << dir_ << "/calls'\n"
             << "/bin/printf '%s\\n' '" << kEndOfCall << "' >> '" << dir_ << "/calls'\n"
             << "/bin/cat '" << dir_ << "/output'\n"
             << "exit " << exitStatus << "\n";
    }
    chmod(script.c_str(), 0755);

    const char* path = std::getenv("PATH");
    hadPath_ = path != nullptr;
    oldPath_ = hadPath_ ? path : "";
    // Without an earlier PATH the new PATH is the folder alone.
    const std::string newPath = dir_ + (hadPath_ ? ":" + oldPath_ : std::string());
    setenv("PATH", newPath.c_str(), 1);
}

FakeCommand::~FakeCommand()
{
    if (hadPath_)
        setenv("PATH", oldPath_.c_str(), 1);
    else
        unsetenv("PATH");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::vector<std::string>> FakeCommand::calls() const
{
    std::vector<std::vector<std::string>> calls;
    // Before any run the file is missing and the result is empty.
    std::ifstream file(dir_ + "/calls");
    std::vector<std::string> current;
    std::string line;
    while (std::getline(file, line)) {
        // Each marker closes one run's argument list.
        if (line == kEndOfCall) {
            calls.push_back(current);
            current.clear();
        } else {
            current.push_back(line);
        }
    }
    return calls;
}

}  // namespace kvtest
