// Plain texts of the reference (a command's details, an option's description) cut into their
// blocks, and prose wrapped to a width.
#pragma once

#include <string>
#include <vector>

namespace kavelo {

class TextWrap {
public:
    struct Block {
        enum class Kind { Prose, Verbatim, Item };
        Kind kind = Kind::Prose;
        std::string term;                // Item: what the text tells of
        std::string text;                // Prose, Item: the words, on one line
        std::vector<std::string> lines;  // Verbatim: the lines without their two spaces
    };

    // The blocks of `text`: paragraphs apart by a blank line; one whose lines all begin with two
    // spaces is verbatim; one that begins "TERM\t" an item.
    static std::vector<Block> Blocks(const std::string& text);

    // `text` in lines of at most `width` characters, the first indented by `first` spaces and the
    // others by `rest`. Words are kept whole where they fit a line; a longer one is cut.
    static std::vector<std::string> Lines(const std::string& text, size_t width, size_t first, size_t rest);
};

}  // namespace kavelo
