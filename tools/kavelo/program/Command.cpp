/*
 * Keeps a command's reference texts beside its CLI::App. Each setter returns the command so calls
 * chain, and Of finds the texts again from the parser's app.
 */
#include "program/Command.h"

namespace kavelo {

Command::Command(std::string description, std::string name) : CLI::App(std::move(description), std::move(name)) {}

Command::Command(std::string description, std::string name, CLI::App& parent)
    : CLI::App(std::move(description), std::move(name), &parent)
{
}

Command& Command::details(std::string text)
{
    details_ = std::move(text);
    return *this;
}

Command& Command::examples(std::vector<std::string> lines)
{
    examples_ = std::move(lines);
    return *this;
}

Command& Command::topic(std::string title, std::string text)
{
    topics_.push_back(Topic{std::move(title), std::move(text)});
    return *this;
}

const Command* Command::Of(const CLI::App& app)
{
    // The cast yields null for an app made as a plain CLI::App.
    return dynamic_cast<const Command*>(&app);
}

}  // namespace kavelo
