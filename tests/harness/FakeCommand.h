// A stand-in for an external program: a shell script of the given name in a private folder put
// first in PATH, which records its arguments and prints a fixed text. Restores PATH when it goes.
#pragma once

#include <string>
#include <vector>

namespace kvtest {

class FakeCommand {
public:
    FakeCommand(const std::string& name, const std::string& output, int exitStatus = 0);
    ~FakeCommand();
    FakeCommand(const FakeCommand&) = delete;
    FakeCommand& operator=(const FakeCommand&) = delete;

    // The argument lists of every run, oldest first (without the program name).
    std::vector<std::vector<std::string>> calls() const;

private:
    std::string dir_;
    std::string oldPath_;
    bool hadPath_ = false;
};

}  // namespace kvtest
