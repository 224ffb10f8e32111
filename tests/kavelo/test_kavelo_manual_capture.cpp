// The man page's section on `kavelo capture` against the options the program takes: every option
// of `kavelo capture --help` (the program-wide ones aside) is in the section's synopsis and heads a
// paragraph of its own (a .TP line, then the option), so that no paragraph runs into the next.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "KaveloTestbed.h"
#include "harness/BuildTree.h"

namespace {

using ::testing::HasSubstr;
using kavelotest::Lines;
using kavelotest::Slurp;

// Options every command takes, described once in the man page's own section on them.
const std::set<std::string> kProgramWide = {"--help", "--verbose", "--quiet", "--log-file", "--json", "--camera"};

struct Option {
    std::string shortForm;  // "-n", or empty
    std::string longForm;   // "--frames"
};

// The options a command's --help lists, in its order.
std::vector<Option> HelpOptions(const std::string& help)
{
    std::vector<Option> options;
    const std::regex option("^  (-[A-Za-z])?,?(--[a-z0-9-]+)");
    for (const std::string& line : Lines(help)) {
        std::smatch match;
        if (std::regex_search(line, match, option) && kProgramWide.count(match[2]) == 0)
            options.push_back({match[1], match[2]});
    }
    return options;
}

// A regular expression that matches `option` as roff writes it (every '-' escaped).
std::string Roff(const std::string& option)
{
    std::string text;
    for (const char c : option)
        text += c == '-' ? std::string("\\\\-") : std::string(1, c);
    return text;
}

// The lines of the man page's section `name` (from its .SH to the next).
std::vector<std::string> Section(const std::string& manual, const std::string& name)
{
    std::vector<std::string> lines;
    bool inside = false;
    for (const std::string& line : Lines(manual)) {
        if (line.rfind(".SH ", 0) == 0)
            inside = line == ".SH " + name;
        else if (inside)
            lines.push_back(line);
    }
    return lines;
}

class KaveloManualCapture : public kavelotest::KaveloTestbed {
protected:
    KaveloManualCapture() : KaveloTestbed(Machine::Empty) {}
};

TEST_F(KaveloManualCapture, EveryOptionIsInTheSynopsisAndHeadsAParagraph)
{
    const auto help = kavelo({"capture", "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    const std::vector<Option> options = HelpOptions(help.out);
    ASSERT_GE(options.size(), 10u) << help.out;
    const std::filesystem::path tree = std::filesystem::path(KAVELO_DOCS).parent_path().parent_path();
    const std::vector<std::string> section =
        Section(Slurp((tree / "tools" / "kavelo" / "kavelo.1").string()), "CAPTURE");
    ASSERT_FALSE(section.empty());
    std::string synopsis;
    for (size_t i = 0; i < section.size() && section[i] != ".PP"; ++i)
        synopsis += section[i] + "\n";
    for (const Option& option : options) {
        SCOPED_TRACE(option.longForm);
        const std::string named = option.shortForm.empty() ? Roff(option.longForm)
                                                           : "(" + Roff(option.shortForm) + "|" +
                                                                 Roff(option.longForm) + ")";
        EXPECT_TRUE(std::regex_search(synopsis, std::regex("\\.RB \\[ " + named + "(\n| \\])"))) << synopsis;
        // The line that names the option at a paragraph's head: .B or .BI, the option first or
        // after its short form.
        const std::regex head("^\\.BI? (\\\\-[A-Za-z] \", \" )?" + Roff(option.longForm) + "( |$)");
        size_t heads = 0;
        size_t paragraphs = 0;
        for (size_t i = 0; i < section.size(); ++i) {
            if (!std::regex_search(section[i], head))
                continue;
            ++heads;
            if (i > 0 && section[i - 1] == ".TP")
                ++paragraphs;
        }
        EXPECT_EQ(heads, 1u);
        EXPECT_EQ(paragraphs, 1u);
    }
}

}  // namespace
