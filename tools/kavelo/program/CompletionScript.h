// The completion scripts of bash, zsh and fish for kavelo, made from its command tree: each
// script holds the commands, options and option values of the tree, and asks kavelo itself
// (kavelo __complete cameras, kavelo __complete controls -c SELECTOR) for the camera indexes and
// the control names of the camera chosen on the line being completed.
#pragma once

#include <string>

#include "program/CommandTree.h"

namespace kavelo {

class CompletionScript {
public:
    // The script for `shell` ("bash", "zsh" or "fish"); empty for any other name.
    static std::string For(const std::string& shell, const CommandSpec& root);

    static std::string Bash(const CommandSpec& root);
    static std::string Zsh(const CommandSpec& root);
    static std::string Fish(const CommandSpec& root);
};

}  // namespace kavelo
