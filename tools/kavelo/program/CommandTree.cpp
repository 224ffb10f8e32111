#include "program/CommandTree.h"

#include <set>

namespace kavelo {

namespace {

constexpr const char* kControlNames = "kavelo-control-names";
constexpr const char* kControlAssignments = "kavelo-control-assignments";

// The value names that hold paths, as the options' and positionals' help shows them.
const std::set<std::string> kPathNames = {"FILE", "FOLDER", "PATH", "PATTERN", "IMAGE", "DUMP", "JSON"};

bool HasValidator(CLI::Option& option, const std::string& name)
{
    try {
        option.get_validator(name);
        return true;
    } catch (const CLI::OptionNotFound&) {
        return false;
    }
}

// "{copy,h264}" of a check that takes one of a set: its words; none for any other description.
std::vector<std::string> SetWords(const std::string& description)
{
    std::vector<std::string> words;
    if (description.size() < 2 || description.front() != '{' || description.back() != '}')
        return words;
    std::string word;
    for (char c : description.substr(1, description.size() - 2)) {
        if (c == ',') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    words.push_back(word);
    return words;
}

// The words of the option's set checks, from its type name "TEXT:{a,b}" (the name, then each
// check's description after a colon).
std::vector<std::string> WordsOf(const CLI::Option& option)
{
    const std::string typeName = option.get_type_name();
    const auto colon = typeName.find(":{");
    return colon == std::string::npos ? std::vector<std::string>{} : SetWords(typeName.substr(colon + 1));
}

ValueSpec ValueOf(CLI::Option& option)
{
    ValueSpec value;
    const std::string typeName = option.get_type_name();
    const std::string shownName = option.get_positional() ? option.get_name(true) : typeName.substr(0, typeName.find(':'));
    value.words = WordsOf(option);
    if (!value.words.empty())
        value.kind = ValueKind::Words;
    else if (HasValidator(option, kControlNames))
        value.kind = ValueKind::ControlNames;
    else if (HasValidator(option, kControlAssignments))
        value.kind = ValueKind::ControlAssignments;
    else if (option.check_lname("camera"))
        value.kind = ValueKind::Camera;
    else if (option.check_lname("format"))
        value.kind = ValueKind::Formats;
    else if (option.check_lname("bridge"))
        value.kind = ValueKind::Bridges;
    else if (kPathNames.count(shownName) != 0)
        value.kind = ValueKind::Files;
    return value;
}

OptionSpec OptionOf(CLI::Option& option)
{
    OptionSpec spec;
    for (const std::string& name : option.get_snames())
        spec.names.push_back("-" + name);
    for (const std::string& name : option.get_lnames())
        spec.names.push_back("--" + name);
    spec.description = option.get_description();
    // An option whose value may be left out (--reconnect[=SECONDS]) takes it after '=' only, as
    // far as the shells know: the word after it is the next option.
    spec.takesValue = option.get_expected_min() > 0;
    if (spec.takesValue)
        spec.value = ValueOf(option);
    return spec;
}

// The command `app` at `path` ("" for the program itself).
CommandSpec CommandOf(CLI::App& app, const std::string& path)
{
    CommandSpec spec;
    spec.name = path.empty() ? "" : app.get_name();
    spec.path = path;
    spec.description = app.get_description();
    for (CLI::Option* option : app.get_options()) {
        if (option->nonpositional())
            spec.options.push_back(OptionOf(*option));
        else
            spec.positionals.push_back(ValueOf(*option));
    }
    for (CLI::App* command : app.get_subcommands([](CLI::App* sub) { return !sub->get_group().empty(); }))
        spec.commands.push_back(CommandOf(*command, path.empty() ? command->get_name() : path + " " + command->get_name()));
    return spec;
}

void Collect(const CommandSpec& command, std::vector<const CommandSpec*>& all)
{
    all.push_back(&command);
    for (const CommandSpec& sub : command.commands)
        Collect(sub, all);
}

}  // namespace

CommandSpec CommandTree::Of(CLI::App& app)
{
    return CommandOf(app, "");
}

CLI::Validator CommandTree::ControlNames()
{
    return CLI::Validator([](std::string&) { return std::string(); }, "", kControlNames);
}

CLI::Validator CommandTree::ControlAssignments()
{
    return CLI::Validator([](std::string&) { return std::string(); }, "", kControlAssignments);
}

CLI::Validator CommandTree::Offered(const std::vector<std::string>& words)
{
    std::string description;
    for (const std::string& word : words)
        description += (description.empty() ? "{" : ",") + word;
    return CLI::Validator([](std::string&) { return std::string(); }, description + "}");
}

std::vector<const CommandSpec*> CommandTree::Flatten(const CommandSpec& root)
{
    std::vector<const CommandSpec*> all;
    Collect(root, all);
    return all;
}

}  // namespace kavelo
