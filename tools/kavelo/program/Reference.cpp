/*
 * Writes kavelo's reference in two forms from its CLI11 tree: a troff manual page and Markdown.
 * Both walk the commands in the order Gather gives, parents before their commands. They share
 * helpers that build a command's path, spell an option, take its usage line and list its value
 * words. An option a command shares with the program, with the same description, is told only at
 * the program. Described text is split into blocks by TextWrap::Blocks, and each form escapes it
 * its own way: Roff for troff, MarkdownText for Markdown.
 */
#include "program/Reference.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "program/Command.h"
#include "program/HelpText.h"
#include "program/TextWrap.h"

namespace kavelo {

namespace {

// The Markdown's prose is wrapped as docs/kavelo.md's own.
constexpr size_t kMarkdownWidth = 100;

bool ListedCommand(const CLI::App* command)
{
    // CLI11 help leaves out an app whose group is empty, and this test keeps such commands out of
    // the reference too.
    return !command->get_group().empty();
}

// "kavelo controls save".
std::string FullPath(const CLI::App& command)
{
    std::string path;
    // Walks up through the parents, putting each name in front: capture under kavelo gives "kavelo
    // capture".
    for (const CLI::App* at = &command; at != nullptr; at = at->get_parent())
        path = path.empty() ? at->get_name() : at->get_name() + " " + path;
    return path;
}

// Every command below `app`, parents before their commands, hidden ones left out.
void Gather(const CLI::App& app, std::vector<const CLI::App*>& all)
{
    // Depth first: each command is pushed, then everything under it, before its next sibling.
    for (const CLI::App* command : app.get_subcommands(ListedCommand)) {
        all.push_back(command);
        Gather(*command, all);
    }
}

// The options of `command` a reader needs told there: those the program takes alike (-v, --json)
// are told once, with the program's.
std::vector<const CLI::Option*> OwnOptions(const CLI::App& command, const CLI::App& program)
{
    std::vector<const CLI::Option*> own;
    for (const CLI::Option* option : command.get_options()) {
        // Skips operands and options with an empty group.
        if (!option->nonpositional() || option->get_group().empty())
            continue;
        const CLI::Option* programs = program.get_option_no_throw(option->get_name());
        // Compares by name and description. An option with the program's name but another
        // description stays, since it says something else here. &command != &program keeps the
        // program's own options when OwnOptions(program, program) lists them.
        if (&command != &program && programs != nullptr && programs->get_description() == option->get_description())
            continue;
        own.push_back(option);
    }
    return own;
}

std::vector<const CLI::Option*> PositionalsOf(const CLI::App& command)
{
    return command.get_options([](const CLI::Option* option) { return option->get_positional(); });
}

// "-n, --frames N".
std::string Spelled(const CLI::Option& option)
{
    std::string names;
    for (const std::string& name : option.get_snames())
        names += (names.empty() ? "-" : ", -") + name;
    for (const std::string& name : option.get_lnames())
        names += (names.empty() ? "--" : ", --") + name;
    const std::string value = HelpText::ValueOf(option);
    return value.empty() ? names : names + " " + value;
}

// "kavelo capture [OPTIONS]", as the help's usage line says it.
std::string UsageOf(const CLI::App& command)
{
    // A plain CLI::Formatter is used, with the full path as the name. The trailing newlines and a
    // leading "Usage: " are then dropped.
    std::string usage = CLI::Formatter().make_usage(&command, FullPath(command));
    usage.erase(usage.find_last_not_of('\n') + 1);
    const std::string label = "Usage: ";
    return usage.rfind(label, 0) == 0 ? usage.substr(label.size()) : usage;
}

// An option's description, with the words its value is one of when it does not name them all.
std::string DescriptionOf(const CLI::Option& option)
{
    std::string text = option.get_description();
    const std::vector<std::string> words = HelpText::WordsOf(option);
    // Each word need only appear somewhere in the text. With words copy and h264 and a text naming
    // only copy, " (one of copy, h264)" is added.
    const bool named = std::all_of(words.begin(), words.end(), [&text](const std::string& word) { return text.find(word) != std::string::npos; });
    if (words.empty() || named)
        return text;
    std::string list;
    for (const std::string& word : words)
        list += (list.empty() ? "" : ", ") + word;
    return text + " (one of " + list + ")";
}

// ---- troff ----------------------------------------------------------------------------------

// Text as troff prints it: '-' a minus (the option's own character), '\' itself, and a line that
// would start with a control character kept as text.
std::string Roff(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // A backslash becomes \e, troff's printable backslash. A '-' becomes \-, so option names
        // print with a true minus.
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // Only the start of the whole text is guarded. There a '.' or '\'' would be read as a request,
    // and \& puts a zero-width character before it.
    if (!out.empty() && (out.front() == '.' || out.front() == '\''))
        out.insert(0, "\\&");
    return out;
}

// The blocks of a text; `indented` inside an item (.TP), where paragraphs go on with .IP.
void RoffBlocks(std::string& out, const std::string& text, bool indented)
{
    bool first = true;
    for (const TextWrap::Block& block : TextWrap::Blocks(text)) {
        switch (block.kind) {
        case TextWrap::Block::Kind::Prose:
            // The first block follows whatever the caller wrote, so it needs no break. Later prose
            // starts a new paragraph, with .IP inside an item so it keeps the item's indent.
            if (!first)
                out += indented ? ".IP\n" : ".PP\n";
            out += Roff(block.text) + "\n";
            break;
        case TextWrap::Block::Kind::Verbatim:
            // Verbatim always gets a paragraph break, then .nf and .fi so troff keeps its lines
            // unfilled.
            out += indented ? ".IP\n" : ".PP\n";
            out += ".nf\n";
            for (const std::string& line : block.lines)
                out += Roff(line) + "\n";
            out += ".fi\n";
            break;
        case TextWrap::Block::Kind::Item:
            // Inside an item a term uses .IP with the term as its tag and a width of 6, keeping it
            // under the enclosing .TP. Outside an item, .TP with a bold term is used.
            if (indented)
                out += ".IP \"" + Roff(block.term) + "\" 6\n";
            else
                out += ".TP\n.B " + Roff(block.term) + "\n";
            out += Roff(block.text) + "\n";
            break;
        }
        first = false;
    }
}

void RoffEntry(std::string& out, const std::string& head, const std::string& text)
{
    out += ".TP\n.B " + Roff(head) + "\n";
    RoffBlocks(out, text, true);
}

void RoffExamples(std::string& out, const Command* command)
{
    if (command == nullptr || command->examples().empty())
        return;
    // .RS 4 indents the example lines, and .nf keeps each on its own line.
    out += ".PP\n" + std::string(command->examples().size() == 1 ? "Example:" : "Examples:") + "\n.PP\n.nf\n.RS 4\n";
    for (const std::string& example : command->examples())
        out += Roff(example) + "\n";
    out += ".RE\n.fi\n";
}

void RoffCommand(std::string& out, const CLI::App& command, const CLI::App& program)
{
    // The path goes in quotes as one argument, since it holds spaces.
    out += ".SS \"" + Roff(FullPath(command)) + "\"\n";
    out += ".B " + Roff(UsageOf(command)) + "\n.PP\n";
    out += Roff(command.get_description()) + "\n";
    const Command* described = Command::Of(command);
    if (described != nullptr && !described->details().empty()) {
        out += ".PP\n";
        RoffBlocks(out, described->details(), false);
    }
    for (const CLI::Option* operand : PositionalsOf(command))
        RoffEntry(out, operand->get_name(), operand->get_description());
    for (const CLI::Option* option : OwnOptions(command, program))
        RoffEntry(out, Spelled(*option), DescriptionOf(*option));
    // Only listed subcommands are named here. Each also gets its own section, because Gather
    // listed it.
    const auto below = command.get_subcommands(ListedCommand);
    if (!below.empty()) {
        out += ".PP\nIts commands:\n";
        for (const CLI::App* each : below)
            RoffEntry(out, each->get_name(), each->get_description());
    }
    RoffExamples(out, described);
}

std::string Upper(std::string text)
{
    // Passing unsigned char keeps bytes above 127 from reaching toupper as negative values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// ---- Markdown -------------------------------------------------------------------------------

bool Alphanumeric(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Text as Markdown shows it: the characters that would mark it up, escaped; '_' only where it
// could begin or end an emphasis (within a word it is a letter).
std::string MarkdownText(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // '_' counts as within a word only with a letter or digit on both sides. "log_file" keeps
        // its '_' bare, while "_x" and "x_" get a backslash. The first and last characters are
        // never within a word.
        const bool inWord = i > 0 && i + 1 < text.size() && Alphanumeric(text[i - 1]) && Alphanumeric(text[i + 1]);
        if (c == '\\' || c == '*' || c == '`' || c == '<' || c == '>' || c == '[' || c == ']' || c == '|' ||
            (c == '_' && !inWord))
            out += '\\';
        out += c;
    }
    return out;
}

void MarkdownLines(std::string& out, const std::string& text, size_t first, size_t rest)
{
    // Wraps at 100 columns. MarkdownEntry passes 0 and 2, so an item's later lines sit under its
    // text.
    for (const std::string& line : TextWrap::Lines(text, kMarkdownWidth, first, rest))
        out += line + "\n";
}

// The blocks of a text, indented by `indent` (the items of a list go on at 2).
void MarkdownBlocks(std::string& out, const std::string& text, size_t indent)
{
    bool first = true;
    for (const TextWrap::Block& block : TextWrap::Blocks(text)) {
        // A blank line separates blocks, so Markdown keeps them apart.
        if (!first)
            out += "\n";
        first = false;
        switch (block.kind) {
        case TextWrap::Block::Kind::Prose:
            MarkdownLines(out, MarkdownText(block.text), indent, indent);
            break;
        case TextWrap::Block::Kind::Verbatim:
            // The fences and lines take the indent, so a code block stays inside a list item.
            // Verbatim lines are not escaped.
            out += std::string(indent, ' ') + "```\n";
            for (const std::string& line : block.lines)
                out += std::string(indent, ' ') + line + "\n";
            out += std::string(indent, ' ') + "```\n";
            break;
        case TextWrap::Block::Kind::Item:
            // The term goes in backticks unescaped; only the text after it is escaped.
            MarkdownLines(out, "`" + block.term + "`: " + MarkdownText(block.text), indent, indent);
            break;
        }
    }
}

void MarkdownEntry(std::string& out, const std::string& head, const std::string& text)
{
    std::string item = "- `" + head + "`";
    const std::vector<TextWrap::Block> blocks = TextWrap::Blocks(text);
    // An empty description gives a bare item with just the name.
    if (blocks.empty()) {
        out += item + "\n";
        return;
    }
    // The first paragraph beside the name, the others below it in the item.
    const size_t split = text.find("\n\n");
    const TextWrap::Block& first = blocks.front();
    if (first.kind == TextWrap::Block::Kind::Prose) {
        MarkdownLines(out, item + ": " + MarkdownText(first.text), 0, 2);
        if (split != std::string::npos) {
            out += "\n";
            MarkdownBlocks(out, text.substr(split + 2), 2);
        }
        return;
    }
    // When the text opens with verbatim or an item, the name stands alone and every block goes
    // below it.
    out += item + "\n\n";
    MarkdownBlocks(out, text, 2);
}

void MarkdownCommand(std::string& out, const CLI::App& command, const CLI::App& program)
{
    out += "\n### `" + FullPath(command) + "`\n\n";
    MarkdownLines(out, MarkdownText(command.get_description()), 0, 0);
    out += "\n```\n" + UsageOf(command) + "\n```\n";
    const Command* described = Command::Of(command);
    // The program's details are left out of the Markdown, whereas Manual writes them under
    // DESCRIPTION.
    if (described != nullptr && !described->details().empty() && &command != &program) {
        out += "\n";
        MarkdownBlocks(out, described->details(), 0);
    }
    const auto operands = PositionalsOf(command);
    const auto options = OwnOptions(command, program);
    const auto below = command.get_subcommands(ListedCommand);
    // Writes one blank line before the entries, only when some entry follows. The program's
    // commands never count, since the loop below skips them for the program.
    if (!operands.empty() || !options.empty() || (!below.empty() && &command != &program))
        out += "\n";
    for (const CLI::Option* operand : operands)
        MarkdownEntry(out, operand->get_name(), operand->get_description());
    for (const CLI::Option* option : options)
        MarkdownEntry(out, Spelled(*option), DescriptionOf(*option));
    if (&command != &program)
        for (const CLI::App* each : below)
            MarkdownEntry(out, FullPath(*each).substr(FullPath(program).size() + 1), each->get_description());
    if (described != nullptr && !described->examples().empty()) {
        out += "\n```sh\n";
        for (const std::string& example : described->examples())
            out += example + "\n";
        out += "```\n";
    }
}

}  // namespace

std::string Reference::Manual(const CLI::App& program)
{
    std::string description = program.get_description();
    const std::string prefix = program.get_name() + ": ";
    // Drops a leading "kavelo: " from the description, so NAME does not say the name twice.
    if (description.rfind(prefix, 0) == 0)
        description.erase(0, prefix.size());
    // A .\" line is a troff comment and does not print.
    std::string out = ".\\\" Made by kavelo from its own commands (kavelo __reference man): edit those, not this.\n";
    // Section 1, with an empty date argument.
    out += ".TH " + Upper(program.get_name()) + " 1 \"\" \"libKaveloSDK\" \"User Commands\"\n";
    out += ".SH NAME\n" + Roff(program.get_name()) + " \\- " + Roff(description) + "\n";
    // .I and .RI set the placeholders in italics, and .br breaks between the three synopsis forms.
    out += ".SH SYNOPSIS\n.B " + Roff(program.get_name()) + "\n.I command\n.RI [ options ]\n.RI [ operands ]\n.br\n";
    out += ".B " + Roff(program.get_name()) + " \\-\\-version\n.RB [ \\-\\-json ]\n.br\n";
    out += ".B " + Roff(program.get_name()) + "\n.RI [ command ]\n.B \\-\\-help\n.RB [ \\-\\-json ]\n";
    const Command* described = Command::Of(program);
    if (described != nullptr && !described->details().empty()) {
        out += ".SH DESCRIPTION\n";
        RoffBlocks(out, described->details(), false);
    }
    out += ".SH OPTIONS\nThe options of the program, which every command takes too.\n";
    // Passing the program as both arguments keeps all its grouped options.
    for (const CLI::Option* option : OwnOptions(program, program))
        RoffEntry(out, Spelled(*option), DescriptionOf(*option));
    out += ".SH COMMANDS\n";
    std::vector<const CLI::App*> commands;
    Gather(program, commands);
    // Every listed command, at any depth, gets a .SS section under COMMANDS, parents first.
    for (const CLI::App* command : commands)
        RoffCommand(out, *command, program);
    if (described != nullptr) {
        for (const Command::Topic& topic : described->topics()) {
            // Each topic becomes its own top-level section, with its title in capitals.
            out += ".SH " + Roff(Upper(topic.title)) + "\n";
            RoffBlocks(out, topic.text, false);
        }
        if (!described->examples().empty()) {
            out += ".SH EXAMPLES\n.nf\n";
            for (const std::string& example : described->examples())
                out += Roff(example) + "\n";
            out += ".fi\n";
        }
    }
    // The manual ends by pointing to the Markdown reference.
    out += ".SH SEE ALSO\nThe SDK's docs/kavelo.md: guides, and the JSON keys of every command.\n";
    return out;
}

std::string Reference::Markdown(const CLI::App& program)
{
    std::string out;
    // The program's own entry comes first. Its heading, description, usage, options and examples
    // open the Markdown.
    MarkdownCommand(out, program, program);
    std::vector<const CLI::App*> commands;
    Gather(program, commands);
    // Then every listed command in Gather's order, each under its own ### heading.
    for (const CLI::App* command : commands)
        MarkdownCommand(out, *command, program);
    return out;
}

}  // namespace kavelo
