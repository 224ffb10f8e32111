// The man page the build makes against the options the program takes: every command a user can
// give has its section, and every option of its --help (those every command takes aside, told once
// with the program's) heads a paragraph of its own there (a .TP line, then the option), so that no
// option is left out and no paragraph runs into the next.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "KaveloTestbed.h"
#include "harness/BuildTree.h"

namespace {

using kavelotest::Lines;
using kavelotest::Parse;
using kavelotest::Slurp;
using kavelotest::Text;

// Options every command takes, told once in the page's section on the program's options.
const std::set<std::string> kProgramWide = {"--help", "--verbose", "--quiet", "--log-file", "--json"};

// The text of a roff line as it reads: "\-" a plain "-".
std::string Plain(const std::string& line)
{
    return std::regex_replace(line, std::regex(R"(\\-)"), "-");
}

// The lines of each command's section ("kavelo controls save"), from its .SS to the next heading.
std::map<std::string, std::vector<std::string>> Sections(const std::string& manual)
{
    std::map<std::string, std::vector<std::string>> sections;
    std::string name;
    for (const std::string& line : Lines(manual)) {
        if (line.rfind(".SS ", 0) == 0 || line.rfind(".SH ", 0) == 0) {
            name = line.rfind(".SS ", 0) == 0 ? Plain(line.substr(4)) : "";
            name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
            continue;
        }
        if (!name.empty())
            sections[name].push_back(line);
    }
    return sections;
}

class KaveloManual : public kavelotest::KaveloTestbed {
protected:
    KaveloManual() : KaveloTestbed(Machine::Empty) {}
};

TEST_F(KaveloManual, EveryCommandHasItsSectionAndEveryOptionHeadsAParagraph)
{
    const auto sections = Sections(Slurp(KAVELO_MANUAL));
    std::vector<std::vector<std::string>> commands = {{}};
    size_t options = 0;
    for (size_t next = 0; next < commands.size(); ++next) {
        std::vector<std::string> arguments = commands[next];
        arguments.insert(arguments.end(), {"--help", "--json"});
        const auto result = kavelo(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        const auto document = Parse(result.out);
        const auto& help = document["help"];
        for (const auto& command : help["commands"].GetArray()) {
            std::vector<std::string> below = commands[next];
            below.push_back(Text(command["name"]));
            commands.push_back(below);
        }
        if (commands[next].empty())
            continue;
        const std::string path = Text(help["command"]);
        SCOPED_TRACE(path);
        ASSERT_EQ(sections.count(path), 1u);
        const std::vector<std::string>& section = sections.at(path);
        for (const auto& option : help["options"].GetArray()) {
            const std::string longest = Text(option["names"][option["names"].Size() - 1]);
            if (kProgramWide.count(longest) != 0)
                continue;
            ++options;
            size_t heads = 0;
            for (size_t i = 1; i < section.size(); ++i) {
                const std::string line = Plain(section[i]);
                if (section[i - 1] == ".TP" && line.rfind(".B ", 0) == 0 &&
                    std::regex_search(line + " ", std::regex("[ ,]" + std::regex_replace(longest, std::regex("[.+*?]"), "\\$&") + "[ ,]")))
                    ++heads;
            }
            EXPECT_EQ(heads, 1u) << longest;
        }
    }
    EXPECT_GT(commands.size(), 40u);
    EXPECT_GT(options, 60u);
}

}  // namespace
