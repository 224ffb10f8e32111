// kavelo's --help: the command's summary, usage, operands, options, commands, details, topics and
// examples, wrapped to the width of the terminal the answer goes to ($COLUMNS when set; 80 when
// the answer goes to a file or a pipe), no line wider.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace kavelo {

class HelpText : public CLI::Formatter {
public:
    // `answerFd`: where the help is printed, asked for its terminal's width.
    explicit HelpText(int answerFd) : answerFd_(answerFd) {}

    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;

    // The help of `app` ("kavelo capture" its `name`) at `width` columns.
    std::string at(const CLI::App& app, const std::string& name, size_t width) const;

    // The narrowest help kavelo writes; a narrower terminal gets this width.
    static constexpr size_t kNarrowest = 20;

    // The value an option shows in its help: "FORMAT", "[=SECONDS]", "SELECTOR ..."; empty for a flag.
    static std::string ValueOf(const CLI::Option& option);
    // The words an option's value is one of ("copy", "h264"); empty when it is not one of a set.
    static std::vector<std::string> WordsOf(const CLI::Option& option);

private:
    size_t width() const;

    int answerFd_;
};

}  // namespace kavelo
