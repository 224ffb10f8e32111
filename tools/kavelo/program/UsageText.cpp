#include "program/UsageText.h"

#include <algorithm>
#include <set>
#include <vector>

namespace kavelo {

namespace {

// "-c/--camera": every spelling of an option.
std::string NamesOf(const CLI::Option& option)
{
    std::string names;
    for (const std::string& name : option.get_snames())
        names += (names.empty() ? "-" : "/-") + name;
    for (const std::string& name : option.get_lnames())
        names += (names.empty() ? "--" : "/--") + name;
    return names;
}

// "controls save": the names from below the program to `command`.
std::string PathOf(const CLI::App& command)
{
    std::string path;
    for (const CLI::App* at = &command; at->get_parent() != nullptr; at = at->get_parent())
        path = path.empty() ? at->get_name() : at->get_name() + " " + path;
    return path;
}

const CLI::App* CommandNamed(const CLI::App& parent, const std::string& word)
{
    for (const CLI::App* command : parent.get_subcommands({}))
        if (command->check_name(word))
            return command;
    return nullptr;
}

std::vector<const CLI::Option*> OperandsOf(const CLI::App& command)
{
    return command.get_options([](const CLI::Option* option) { return !option->nonpositional(); });
}

bool TakesOperands(const CLI::App& command)
{
    return !OperandsOf(command).empty();
}

// How many operands `command` takes at most.
size_t OperandRoom(const CLI::App& command)
{
    size_t room = 0;
    for (const CLI::Option* option : OperandsOf(command))
        room += static_cast<size_t>(std::max(option->get_items_expected_max(), 0));
    return room;
}

// The spellings of the options of the tree below `app` (itself included) that answer to `name`.
void SpellingsAnywhere(const CLI::App& app, const std::string& name, std::set<std::string>& spellings)
{
    if (const CLI::Option* option = app.get_option_no_throw(name))
        spellings.insert(NamesOf(*option));
    for (const CLI::App* command : app.get_subcommands({}))
        SpellingsAnywhere(*command, name, spellings);
}

// "capture": the commands whose -c/--camera may be given more than once.
void CommandsTakingSeveralCameras(const CLI::App& app, std::vector<std::string>& paths)
{
    const CLI::Option* camera = app.get_option_no_throw("--camera");
    if (camera != nullptr && camera->get_items_expected_max() > 1)
        paths.push_back(PathOf(app));
    for (const CLI::App* command : app.get_subcommands({}))
        CommandsTakingSeveralCameras(*command, paths);
}

std::string SeveralCamerasNote(const CLI::App& root)
{
    std::vector<std::string> paths;
    CommandsTakingSeveralCameras(root, paths);
    if (paths.empty())
        return "";
    if (paths.size() == 1)
        return "; " + paths.front() + " alone takes several cameras";
    std::string names;
    for (size_t i = 0; i < paths.size(); ++i)
        names += (i == 0 ? "" : i + 1 == paths.size() ? " and " : ", ") + paths[i];
    return "; only " + names + " take several cameras";
}

// A word the parser takes as an operand although it starts with '-': "-" (standard input or
// output) and negative numbers such as "-1".
bool OperandLike(const std::string& word)
{
    return word.size() < 2 || (word[1] >= '0' && word[1] <= '9');
}

// The words as the parser takes them, up to the first fault or the end.
class Walk {
public:
    Walk(const CLI::App& app, int argc, const char* const* argv) : root_(app), command_(&app)
    {
        for (int i = 1; i < argc; ++i)
            words_.emplace_back(argv[i]);
    }

    // Walks the words before "--"; the fault found, or empty.
    std::string run()
    {
        while (next_ < words_.size() && problem_.empty()) {
            const std::string& word = words_[next_++];
            if (word == "--")
                break;
            if (word.rfind("--", 0) == 0)
                longOption(word);
            else if (word[0] == '-' && !OperandLike(word))
                shortOptions(word);
            else
                operand(word);
        }
        if (problem_.empty())
            problem_ = repeated();
        return problem_;
    }

    // The command reached, the operands given to it before "--", and the words after "--"
    // (none when there is no "--").
    const CLI::App& command() const { return *command_; }
    // True when the fault found is a word where a command belongs that names none.
    bool commandUnknown() const { return commandUnknown_; }
    size_t operands() const { return operands_; }
    std::vector<std::string> afterDoubleDash() const
    {
        if (next_ == 0 || next_ > words_.size() || words_[next_ - 1] != "--")
            return {};
        return std::vector<std::string>(words_.begin() + static_cast<std::ptrdiff_t>(next_), words_.end());
    }

private:
    void longOption(const std::string& word)
    {
        const size_t equals = word.find('=');
        const CLI::Option* option = find(word.substr(0, equals));
        if (option != nullptr && equals == std::string::npos)
            skipValues(*option, 0);
    }

    // "-vv", "-c1", "-n 3": flags one after another, then at most one option that takes the rest
    // of the word or the words after it.
    void shortOptions(const std::string& word)
    {
        for (size_t at = 1; at < word.size(); ++at) {
            const CLI::Option* option = find(std::string("-") + word[at]);
            if (option == nullptr)
                return;
            if (option->get_expected_max() > 0) {
                skipValues(*option, at + 1 < word.size() ? 1 : 0);
                return;
            }
        }
    }

    void operand(const std::string& word)
    {
        if (const CLI::App* command = CommandNamed(*command_, word)) {
            command_ = command;
            operands_ = 0;
            return;
        }
        if (!command_->get_subcommands({}).empty() && !TakesOperands(*command_)) {
            commandUnknown_ = true;
            problem_ = command_ == &root_ ? "unknown command \"" + word + "\""
                                          : "unknown command \"" + word + "\" for " + PathOf(*command_) +
                                                "; its commands: " + commandNames();
            return;
        }
        if (!TakesOperands(*command_))
            problem_ = PathOf(*command_) + " takes no operands: " + word;
        ++operands_;
    }

    // The option `name` of the command reached, counted; a fault said when it has none.
    const CLI::Option* find(const std::string& name)
    {
        const CLI::Option* option = command_->get_option_no_throw(name);
        if (option != nullptr) {
            auto known = std::find_if(given_.begin(), given_.end(), [option](const Given& each) { return each.option == option; });
            if (known == given_.end())
                known = given_.insert(given_.end(), Given{option, 0, PathOf(*command_)});
            ++known->times;
            return option;
        }
        // Named with all its spellings when the commands that take it spell it alike
        // (-c/--camera), as given otherwise (-n is --frames for one command, --count for another).
        std::set<std::string> spellings;
        SpellingsAnywhere(root_, name, spellings);
        const std::string names = spellings.size() == 1 ? *spellings.begin() : name;
        const std::string path = PathOf(*command_);
        if (spellings.empty())
            problem_ = "unknown option " + name + (path.empty() ? "" : " for " + path) +
                       (name == "-V" ? "; the version: kavelo --version" : "");
        else if (path.empty())
            problem_ = names + " goes after the command's name";
        else
            problem_ = path + " takes no " + names;
        return nullptr;
    }

    // Steps over the values an option takes after it: as the parser does, the least it needs,
    // whatever they look like (`-n -1` is -n with the value -1).
    void skipValues(const CLI::Option& option, int inWord)
    {
        const int needed = std::min(option.get_type_size_min(), option.get_items_expected_min()) - inWord;
        if (needed <= 0)
            return;
        next_ += static_cast<size_t>(needed);
        if (next_ <= words_.size())
            return;
        const std::string path = PathOf(*command_);
        problem_ = NamesOf(option) + " needs a value (" + option.get_type_name() + ")" + (path.empty() ? "" : " for " + path);
    }

    // An option given again that the command takes once.
    std::string repeated() const
    {
        for (const Given& given : given_) {
            const CLI::Option* option = given.option;
            if (given.times < 2 || option->get_expected_max() == 0 || option->get_items_expected_max() > 1 ||
                option->get_multi_option_policy() != CLI::MultiOptionPolicy::Throw)
                continue;
            return NamesOf(*option) + " is given once" + (given.path.empty() ? "" : " for " + given.path) +
                   (option->check_lname("camera") ? SeveralCamerasNote(root_) : "");
        }
        return "";
    }

    std::string commandNames() const
    {
        std::string names;
        const auto shown = [](const CLI::App* each) { return !each->get_group().empty(); };
        for (const CLI::App* command : command_->get_subcommands(shown))
            names += (names.empty() ? "" : ", ") + command->get_name();
        return names;
    }

    const CLI::App& root_;
    const CLI::App* command_;
    std::vector<std::string> words_;
    size_t next_ = 0;
    size_t operands_ = 0;
    std::string problem_;
    // The options given, in their order.
    struct Given {
        const CLI::Option* option;
        int times;
        std::string path;  // of the command it was given to
    };
    std::vector<Given> given_;
    bool commandUnknown_ = false;
};

// The operands `command` took, in the order of its positionals.
std::vector<std::string> OperandsTaken(const CLI::App& command)
{
    std::vector<std::string> taken;
    for (const CLI::Option* option : OperandsOf(command))
        taken.insert(taken.end(), option->results().begin(), option->results().end());
    return taken;
}

// "nothing after -- is taken by capture: --json".
std::string NothingTakenAfter(const CLI::App& command, const std::vector<std::string>& words)
{
    const std::string path = PathOf(command);
    std::string text = "nothing after -- is taken by " + (path.empty() ? std::string("kavelo") : path) + ":";
    for (const std::string& word : words)
        text += " " + word;
    return text;
}

}  // namespace

std::string UsageText::Of(const CLI::App& app, int argc, const char* const* argv)
{
    Walk walk(app, argc, argv);
    const std::string problem = walk.run();
    if (!problem.empty())
        return problem;
    const std::vector<std::string> after = walk.afterDoubleDash();
    if (!after.empty() && walk.operands() + after.size() > OperandRoom(walk.command()))
        return NothingTakenAfter(walk.command(), after);
    return "";
}

std::string UsageText::UnknownCommand(const CLI::App& app, int argc, const char* const* argv)
{
    Walk walk(app, argc, argv);
    const std::string problem = walk.run();
    return walk.commandUnknown() ? problem : "";
}

std::string UsageText::MissingOperand(const CLI::App& app)
{
    const CLI::App* command = &app;
    while (!command->get_subcommands().empty())
        command = command->get_subcommands().front();
    for (const CLI::Option* option : OperandsOf(*command))
        if (option->get_required() && option->count() == 0)
            return PathOf(*command) + " needs " + option->get_name();
    return "";
}

std::string UsageText::LeftAfterDoubleDash(const CLI::App& app, int argc, const char* const* argv)
{
    Walk walk(app, argc, argv);
    walk.run();
    const std::vector<std::string> after = walk.afterDoubleDash();
    if (after.empty())
        return "";
    // The parser hands words after "--" that the command has no room for to the commands above
    // it, where "--json" is an option again: the command must have taken them itself.
    const std::vector<std::string> taken = OperandsTaken(walk.command());
    const bool tookThem = taken.size() >= after.size() &&
                          std::equal(after.begin(), after.end(), taken.end() - static_cast<std::ptrdiff_t>(after.size()));
    return tookThem ? "" : NothingTakenAfter(walk.command(), after);
}

}  // namespace kavelo
