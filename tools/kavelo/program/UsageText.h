// What is wrong with a command line, said for the command it was given to: the parser's own texts
// ("The following arguments were not expected: 0 -c") name neither the command nor what it takes.
// The words are walked as the parser takes them: options of the command reached so far, their
// values, the command names that lead deeper, operands.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace kavelo {

class UsageText {
public:
    // The first fault of the command line, said for its command: an option no command takes
    // ("unknown option -x", "unknown option --bogus for list"), an option of other commands
    // ("list takes no -c/--camera"), an option given twice that is taken once ("-c/--camera is
    // given once for info; capture alone takes several cameras"), an option without its value
    // ("-c/--camera needs a value (SELECTOR) for formats"), an operand of a command that takes
    // none, a command its group does not have. Empty when the walk finds none of these.
    static std::string Of(const CLI::App& app, int argc, const char* const* argv);

    // The fault of Of() when it is a word where a command belongs that names none (`kavelo
    // nosuchcommand --help`), else empty: a help request does not make it a command.
    static std::string UnknownCommand(const CLI::App& app, int argc, const char* const* argv);

    // "controls save needs FILE": the first operand the deepest command chosen needs and was not
    // given, after a parse that found it missing; empty when none is.
    static std::string MissingOperand(const CLI::App& app);

    // After a parse that succeeded: the words after "--" that the command reached before it did
    // not take as its operands ("nothing after -- is taken by capture: --json"), empty when it
    // took them all or there is no "--".
    static std::string LeftAfterDoubleDash(const CLI::App& app, int argc, const char* const* argv);
};

}  // namespace kavelo
