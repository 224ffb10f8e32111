/*
 * Replaces CLI11's make_help with a layout built on TextWrap. It shows description, usage,
 * positionals, shown options, subcommands, then the Command's details, topics and examples. The
 * width comes from the terminal of answerFd_, COLUMNS can override it, and it is never below
 * kNarrowest. Each entry puts its description beside its name at column 30 on lines at least 60
 * wide, else below it at column 6. Descriptions are split by TextWrap into prose, verbatim and
 * item blocks, each laid out in its own way.
 */
#include "program/HelpText.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "program/Command.h"
#include "program/TextWrap.h"

namespace kavelo {

namespace {

// Where an option's description starts on a line of its own name, on a wide enough line.
constexpr size_t kDescriptionColumn = 30;
// Narrower than this, a description goes on the lines below its option's name.
constexpr size_t kSideBySide = 60;

void AppendLines(std::string& out, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        out += line + "\n";
}

// A text's blocks at `indent`, a blank line between two blocks unless both are items.
void AppendBlocks(std::string& out, const std::string& text, size_t width, size_t indent)
{
    bool first = true;
    bool item = false;
    for (const TextWrap::Block& block : TextWrap::Blocks(text)) {
        const bool isItem = block.kind == TextWrap::Block::Kind::Item;
        // A blank line separates blocks, except between two items in a row, so a list of items
        // stays together.
        if (!first && !(item && isItem))
            out += "\n";
        first = false;
        item = isItem;
        switch (block.kind) {
        case TextWrap::Block::Kind::Prose:
            AppendLines(out, TextWrap::Lines(block.text, width, indent, indent));
            break;
        case TextWrap::Block::Kind::Verbatim:
            for (const std::string& line : block.lines) {
                if (indent + line.size() <= width)
                    out += std::string(indent, ' ') + line + "\n";
                else
                    AppendLines(out, TextWrap::Lines(line, width, indent, indent + 4));
            }
            break;
        case TextWrap::Block::Kind::Item: {
            const size_t hang = indent + 6;
            // The term shares the first line only if it and one space end before the hang column
            // (indent + 6) and that column is inside the width. At indent 2, "-c" gives 2+2+1 = 5
            // < 8, so the text starts at column 8 with the term over its leading blanks.
            if (indent + block.term.size() + 1 < hang && hang < width) {
                std::vector<std::string> lines = TextWrap::Lines(block.text, width, hang, hang);
                lines.front().replace(indent, block.term.size(), block.term);
                AppendLines(out, lines);
            } else {
                AppendLines(out, TextWrap::Lines(block.term, width, indent, indent));
                // A long term goes on its own line. The text then starts at the hang column, but
                // no further right than half the width.
                AppendLines(out, TextWrap::Lines(block.text, width, std::min(hang, width / 2), std::min(hang, width / 2)));
            }
            break;
        }
        }
    }
}

// "  -c,--camera SELECTOR ...   The camera: ..." and the lines of the description after it.
void AppendEntry(std::string& out, const std::string& name, const std::string& description, size_t width)
{
    // The name starts at column 2; if it must wrap, its later lines start at column 6.
    const std::vector<std::string> nameLines = TextWrap::Lines(name, width, 2, 6);
    if (description.empty()) {
        AppendLines(out, nameLines);
        return;
    }
    const bool sideBySide = width >= kSideBySide;
    const size_t column = sideBySide ? kDescriptionColumn : 6;
    std::string text;
    AppendBlocks(text, description, width, column);
    // At width 80, "  -c,--camera SELECTOR" is 22 long and 23 < 30, so the name overwrites the
    // first 22 blanks of the description's first line. A longer name, or one that wraps, gets
    // lines of its own above the description.
    if (sideBySide && nameLines.size() == 1 && nameLines.front().size() + 1 < column) {
        // The description's first line beside the name.
        text.replace(0, nameLines.front().size(), nameLines.front());
        out += text;
        return;
    }
    AppendLines(out, nameLines);
    out += text;
}

std::string SpelledNames(const CLI::Option& option)
{
    std::string names;
    for (const std::string& name : option.get_snames())
        names += (names.empty() ? "-" : ",-") + name;
    for (const std::string& name : option.get_lnames())
        names += (names.empty() ? "--" : ",--") + name;
    return names;
}

bool ShownCommand(const CLI::App* command)
{
    return !command->get_group().empty();
}

}  // namespace

std::string HelpText::ValueOf(const CLI::Option& option)
{
    // A type size of 0 marks a flag, which shows no value after its names.
    if (option.get_type_size() == 0)
        return "";
    std::string value = option.get_type_name();
    // A type name like "MODE:{on,off}" shows as "MODE"; WordsOf reads the words in the braces.
    const size_t set = value.find(":{");
    if (set != std::string::npos)
        value.erase(set);
    // An option that takes any number of values shows " ..." after its type.
    if (option.get_expected_max() == CLI::detail::expected_max_vector_size)
        value += " ...";
    return value;
}

std::vector<std::string> HelpText::WordsOf(const CLI::Option& option)
{
    const std::string typeName = option.get_type_name();
    const size_t start = typeName.find(":{");
    // Without ":{", find is called from npos and returns npos, so the empty list is returned.
    const size_t end = typeName.find('}', start);
    std::vector<std::string> words;
    if (start == std::string::npos || end == std::string::npos)
        return words;
    std::string word;
    // "MODE:{on,off}" gives {"on", "off"}; "MODE:{}" gives one empty word.
    for (const char c : typeName.substr(start + 2, end - start - 2)) {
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

size_t HelpText::width() const
{
    // The default is 80. The terminal's columns count only when answerFd_ is a terminal that
    // reports a non-zero width. COLUMNS then overrides both, but only when it is all digits
    // between 1 and 9999: "120" gives 120, while "120x" is ignored.
    size_t width = 80;
    struct winsize size {};
    if (::isatty(answerFd_) && ::ioctl(answerFd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        width = size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        char* end = nullptr;
        const unsigned long wanted = std::strtoul(columns, &end, 10);
        if (end != columns && *end == '\0' && wanted > 0 && wanted < 10000)
            width = wanted;
    }
    return std::max(width, kNarrowest);
}

std::string HelpText::make_help(const CLI::App* app, std::string name, CLI::AppFormatMode /*mode*/) const
{
    // The mode is not used, so every help uses the same layout.
    return at(*app, name, width());
}

std::string HelpText::at(const CLI::App& app, const std::string& name, size_t width) const
{
    std::string out;
    if (!app.get_description().empty()) {
        AppendLines(out, TextWrap::Lines(app.get_description(), width, 0, 0));
        out += "\n";
    }
    std::string usage = make_usage(&app, name);
    // make_usage's trailing newlines are cut so that wrapping adds none; wrapped usage lines
    // continue at column 7.
    usage.erase(usage.find_last_not_of('\n') + 1);
    AppendLines(out, TextWrap::Lines(usage, width, 0, 7));

    const auto positionals = app.get_options([](const CLI::Option* option) { return option->get_positional(); });
    if (!positionals.empty()) {
        out += "\nPositionals:\n";
        for (const CLI::Option* option : positionals)
            AppendEntry(out, option->get_name() + (option->get_required() ? " REQUIRED" : ""), option->get_description(),
                        width);
    }
    const auto options = app.get_options(
        [](const CLI::Option* option) { return option->nonpositional() && !option->get_group().empty(); });
    if (!options.empty()) {
        out += "\nOptions:\n";
        for (const CLI::Option* option : options) {
            const std::string value = ValueOf(*option);
            AppendEntry(out, SpelledNames(*option) + (value.empty() ? "" : " " + value), option->get_description(), width);
        }
    }
    const auto commands = app.get_subcommands(ShownCommand);
    if (!commands.empty()) {
        out += "\nSubcommands:\n";
        for (const CLI::App* command : commands)
            AppendEntry(out, command->get_name(), command->get_description(), width);
    }
    // Command::Of may give null; then only what CLI11 knows is shown, with no details, topics or
    // examples.
    const Command* command = Command::Of(app);
    if (command != nullptr && !command->details().empty()) {
        out += "\n";
        AppendBlocks(out, command->details(), width, 0);
    }
    if (command != nullptr) {
        for (const Command::Topic& topic : command->topics()) {
            out += "\n" + topic.title + ":\n";
            AppendBlocks(out, topic.text, width, 2);
        }
    }
    if (command != nullptr && !command->examples().empty()) {
        out += command->examples().size() == 1 ? "\nExample:\n" : "\nExamples:\n";
        for (const std::string& example : command->examples())
            AppendBlocks(out, "  " + example, width, 2);
    }
    // Only commands below the root point to kavelo --help for the exit statuses; the root's own
    // help adds no such line.
    if (app.get_parent() != nullptr) {
        out += "\n";
        AppendLines(out, TextWrap::Lines("Exit statuses: see kavelo --help.", width, 0, 0));
    }
    return out;
}

}  // namespace kavelo
