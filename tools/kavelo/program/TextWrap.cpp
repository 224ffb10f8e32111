/*
 * Cuts the reference's plain texts into blocks and wraps prose to a width. Blocks splits the text
 * into lines, gathers the runs of non-blank lines into paragraphs and hands each to BlockOf.
 * BlockOf makes a paragraph verbatim, an item or prose. Lines fills each output line greedily with
 * whole words and cuts only a word too long for a line.
 */
#include "program/TextWrap.h"

#include <algorithm>
#include <sstream>

namespace kavelo {

namespace {

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The paragraph's lines joined into one line of words.
std::string JoinedWords(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos)
            continue;
        text += (text.empty() ? "" : " ") + line.substr(start);
    }
    return text;
}

TextWrap::Block BlockOf(const std::vector<std::string>& lines)
{
    TextWrap::Block block;
    // Verbatim is tested before the tab, so an indented paragraph whose first line has a tab is
    // still verbatim.
    const bool verbatim = std::all_of(lines.begin(), lines.end(), [](const std::string& line) { return line.rfind("  ", 0) == 0; });
    const size_t tab = lines.front().find('\t');
    if (verbatim) {
        block.kind = TextWrap::Block::Kind::Verbatim;
        for (const std::string& line : lines)
            block.lines.push_back(line.substr(2));
    } else if (tab != std::string::npos) {
        block.kind = TextWrap::Block::Kind::Item;
        // The term ends at the first tab of the first line; the rest of that line starts the
        // item's text.
        block.term = lines.front().substr(0, tab);
        std::vector<std::string> rest = lines;
        rest.front() = rest.front().substr(tab + 1);
        block.text = JoinedWords(rest);
    } else {
        block.text = JoinedWords(lines);
    }
    return block;
}

}  // namespace

std::vector<TextWrap::Block> TextWrap::Blocks(const std::string& text)
{
    std::vector<Block> blocks;
    std::vector<std::string> paragraph;
    for (const std::string& line : SplitLines(text + "\n")) {
        // A line of spaces only counts as blank and ends the paragraph.
        if (line.find_first_not_of(' ') != std::string::npos) {
            paragraph.push_back(line);
            continue;
        }
        if (!paragraph.empty())
            blocks.push_back(BlockOf(paragraph));
        paragraph.clear();
    }
    if (!paragraph.empty())
        blocks.push_back(BlockOf(paragraph));
    return blocks;
}

std::vector<std::string> TextWrap::Lines(const std::string& text, size_t width, size_t first, size_t rest)
{
    std::vector<std::string> lines;
    std::string line(first, ' ');
    bool empty = true;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // A word goes on the line when the line, one space and the word fit: at width 10, "abc
        // def" (7) takes "gh" (7+1+2=10).
        if (!empty && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.assign(rest, ' ');
            empty = true;
        }
        if (!empty)
            line += ' ';
        // A word longer than a whole line is cut where the line ends.
        while (line.size() + word.size() > width && line.size() < width) {
            const size_t room = width - line.size();
            line += word.substr(0, room);
            word.erase(0, room);
            lines.push_back(line);
            line.assign(rest, ' ');
        }
        line += word;
        empty = word.empty();
    }
    // Text without words still yields one line of `first` spaces.
    if (!empty || lines.empty())
        lines.push_back(line);
    return lines;
}

}  // namespace kavelo
