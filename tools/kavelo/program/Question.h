// The y/N question before a write, asked on the terminal the user sits at. There is a terminal
// when standard input is one and the process has a controlling terminal (/dev/tty); the question
// is written there and the answer read from there, so that it shows when standard error goes to a
// file and a pipe into kavelo never answers it.
#pragma once

#include <string>

namespace kavelo {

class Question {
public:
    // True when a question can be asked.
    static bool TerminalPresent();
    // Asks "<text> [y/N] " and reads one line: true for y or yes (any case). Throws CommandError:
    // kExitInterrupted when a signal came while it waited, kExitFailed when the terminal cannot
    // be read.
    static bool AskYesNo(const std::string& text);
};

}  // namespace kavelo
