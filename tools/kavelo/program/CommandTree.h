// kavelo's commands and options as the shells' completion scripts need them, read from the
// parser's own command tree: each command's path, its options' spellings, whether each takes a
// value and what that value may be, its positional values and its commands below.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace kavelo {

// What a value may be, as far as a shell can offer it.
enum class ValueKind {
    None,                // a number or a text the shell cannot guess
    Words,               // one of a fixed set (the parser checks it)
    Files,               // a path
    Camera,              // a camera selector: the indexes kavelo finds (fish shows the names beside)
    Formats,             // a format of the chosen camera (FOURCC:WIDTHxHEIGHT@FPS)
    Bridges,             // the location of a bridge waiting in program mode
    ControlNames,        // a control of the chosen camera
    ControlAssignments,  // NAME=VALUE of a control of the chosen camera
};

struct ValueSpec {
    ValueKind kind = ValueKind::None;
    std::vector<std::string> words;  // ValueKind::Words
};

struct OptionSpec {
    std::vector<std::string> names;  // "-c", "--camera"
    std::string description;
    bool takesValue = false;
    ValueSpec value;
};

struct CommandSpec {
    std::string name;  // empty for the program itself
    std::string path;  // "controls save"; empty for the program itself
    std::string description;
    std::vector<OptionSpec> options;
    std::vector<ValueSpec> positionals;  // in their order; the last may repeat
    std::vector<CommandSpec> commands;
};

class CommandTree {
public:
    // The tree below `app`, hidden commands left out. Options a command and its parent share
    // (-v, --json) are each command's own, as the parser takes them after the command's name.
    static CommandSpec Of(CLI::App& app);

    // A check that changes nothing and marks a positional value as control names (for get) or
    // NAME=VALUE assignments (for set), so that the scripts can offer the chosen camera's controls.
    static CLI::Validator ControlNames();
    static CLI::Validator ControlAssignments();
    // A check that changes nothing and names the words a value is offered from, for a value the
    // command itself judges (a name or a number): its description is "{a,b,c}".
    static CLI::Validator Offered(const std::vector<std::string>& words);

    // Every command of the tree, the program first, parents before their commands.
    static std::vector<const CommandSpec*> Flatten(const CommandSpec& root);
};

}  // namespace kavelo
