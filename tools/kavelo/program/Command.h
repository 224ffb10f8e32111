// A command of kavelo with the texts of its reference beside its options: what it does at length,
// its examples and, for the program itself, the topics that concern every command. The help, the
// man page and the command reference of docs/kavelo.md are all made from these and from the
// options' own descriptions, so that they cannot tell different stories.
//
// The texts are plain: paragraphs apart by a blank line; a paragraph whose lines all begin with two
// spaces is shown as written (commands to type); a paragraph "TERM\tTEXT" is an item, TEXT told of
// TERM (an exit status, a command of a group).
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace kavelo {

class Command : public CLI::App {
public:
    struct Topic {
        std::string title;
        std::string text;
    };

    // The program itself.
    Command(std::string description, std::string name);
    // A command of `parent`, inheriting its settings; not yet among its commands (add_subcommand).
    Command(std::string description, std::string name, CLI::App& parent);

    // What the command does, at length: shown after its options.
    Command& details(std::string text);
    Command& examples(std::vector<std::string> lines);
    // A topic of its own heading ("Exit statuses"), after the details.
    Command& topic(std::string title, std::string text);

    const std::string& details() const { return details_; }
    const std::vector<std::string>& examples() const { return examples_; }
    const std::vector<Topic>& topics() const { return topics_; }

    // The Command of `app`, or none when it was made as a plain CLI::App.
    static const Command* Of(const CLI::App& app);

private:
    std::string details_;
    std::vector<std::string> examples_;
    std::vector<Topic> topics_;
};

}  // namespace kavelo
