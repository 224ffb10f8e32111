#include "program/EmptyValues.h"

#include <string>

#include "common/CommandError.h"
#include "program/NumberText.h"

namespace kavelo {

namespace {

// "give SELECTOR", from the type the help shows ("SELECTOR", "N", "FILE"); an operand is named by it.
std::string Wanted(const CLI::Option& option)
{
    std::string type = option.get_type_name();
    type = type.substr(0, type.find(':'));
    if (option.get_snames().empty() && option.get_lnames().empty())
        return "an operand cannot be empty";
    return "give " + (type.empty() ? std::string("a value") : type) + ", or leave the option out";
}

std::string Message(const CLI::Option& option)
{
    return NumberText::NameOf(option) + ": an empty value; " + Wanted(option);
}

// The option of `command` or of any command below it with the long name `name` that takes a value.
const CLI::Option* TakingValueNamed(const CLI::App& command, const std::string& name)
{
    for (const CLI::Option* option : command.get_options()) {
        if (option->get_items_expected_max() != 0 && option->check_lname(name))
            return option;
    }
    for (const CLI::App* sub : command.get_subcommands({})) {
        if (const CLI::Option* found = TakingValueNamed(*sub, name))
            return found;
    }
    return nullptr;
}

void RefuseIn(CLI::App& command)
{
    for (CLI::Option* option : command.get_options()) {
        if (option->get_items_expected_max() == 0)
            continue;  // a flag
        const std::string message = Message(*option);
        option->transform(
            [message](const std::string& text) {
                if (text.empty())
                    throw CommandError::BadValue(message);
                return text;
            },
            "", "not empty");
    }
    for (CLI::App* sub : command.get_subcommands({}))
        RefuseIn(*sub);
}

}  // namespace

void EmptyValues::Refuse(CLI::App& app, int argc, const char* const* argv)
{
    // CLI11 reads "--camera=" as "--camera" and takes the next word for its value.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--")
            break;
        if (word.size() > 3 && word.compare(0, 2, "--") == 0 && word.find('=') == word.size() - 1) {
            if (const CLI::Option* option = TakingValueNamed(app, word.substr(2, word.size() - 3)))
                throw CommandError::BadValue(Message(*option));
        }
    }
    RefuseIn(app);
}

}  // namespace kavelo
