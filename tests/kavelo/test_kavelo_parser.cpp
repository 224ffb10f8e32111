// The command line as kavelo reads it, run as the real program: what a usage error says (the
// option or word at fault and the command it was given to), the words after "--", and a command's
// help as JSON.
//
// A usage error is a row: the arguments and a part of the one line on standard error (status 2).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloSDK.h"
#include "KaveloTestbed.h"
#include "harness/BuildTree.h"

namespace {
namespace kavelo_parser {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using kavelotest::Keys;
using kavelotest::Parse;
using kavelotest::Text;

// The keys docs/kavelo.md documents for `--help --json`.
const std::set<std::string> kHelpKeys = {"command", "summary", "options", "operands", "commands"};
const std::set<std::string> kHelpOptionKeys = {"names", "value", "help"};
const std::set<std::string> kHelpOperandKeys = {"name", "help", "required"};
const std::set<std::string> kHelpCommandKeys = {"name", "summary"};
const std::set<std::string> kVersionKeys = {"version"};

struct Row {
    std::vector<std::string> arguments;
    std::string message;  // after "kavelo: "
};

class KaveloParser : public kavelotest::KaveloTestbed {
protected:
    // Each row, and each with --json before it: status 2, one line naming what is wrong, and with
    // --json the same text in the error document on standard output.
    void expectUsageErrors(const std::vector<Row>& rows)
    {
        for (const auto& [arguments, message] : rows) {
            for (const bool json : {false, true}) {
                std::vector<std::string> line = arguments;
                if (json)
                    line.insert(line.begin(), "--json");
                SCOPED_TRACE(::testing::PrintToString(line));
                const auto result = kavelo(line);
                EXPECT_EQ(result.status, 2);
                EXPECT_THAT(result.err, HasSubstr("kavelo: " + message));
                EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
                if (!json) {
                    EXPECT_EQ(result.out, "");
                    continue;
                }
                const auto document = Parse(result.out);
                ASSERT_TRUE(document.IsObject());
                EXPECT_EQ(document["error"]["exit"].GetInt(), 2);
                EXPECT_THAT(Text(document["error"]["message"]), HasSubstr(message));
            }
        }
    }
};

TEST_F(KaveloParser, AnOptionNoCommandTakesIsNamed)
{
    expectUsageErrors({
        {{"-x"}, "unknown option -x"},
        {{"-V"}, "unknown option -V; the version: kavelo --version"},
        {{"-x", "list"}, "unknown option -x"},
        {{"-vx", "list"}, "unknown option -x"},
        {{"list", "--bogus"}, "unknown option --bogus for list"},
        {{"controls", "save", "-c", "0", "--bogus", "f.json"}, "unknown option --bogus for controls save"},
    });
}

// An option of other commands is named as one the command given does not take, with every
// spelling when the commands spell it alike.
TEST_F(KaveloParser, AnOptionOfAnotherCommandIsNamedWithTheCommandGiven)
{
    expectUsageErrors({
        {{"list", "-c", "0"}, "list takes no -c/--camera"},
        {{"list", "--camera=0"}, "list takes no -c/--camera"},
        {{"formats", "--yes"}, "formats takes no -y/--yes"},
        {{"info", "-n", "3"}, "info takes no -n"},
        {{"list", "--format", "X"}, "list takes no --format"},
        {{"profile", "show", "-c", "1", "--dry-run"}, "profile show takes no --dry-run"},
        {{"--format", "YUY2", "capture"}, "--format goes after the command's name"},
    });
}

// -c/--camera and the other options that hold one value: given twice, the command says so, and
// for the camera which command takes several.
TEST_F(KaveloParser, AnOptionTakenOnceGivenTwiceIsNamed)
{
    expectUsageErrors({
        {{"info", "-c", "0", "-c", "1"}, "-c/--camera is given once for info; only capture, stream and view take several cameras"},
        {{"controls", "save", "f.json", "-c0", "--camera=1"},
         "-c/--camera is given once for controls save; only capture, stream and view take several cameras"},
        {{"capture", "-c", "0", "-n", "1", "--frames", "2"}, "-n/--frames is given once for capture ("},
        {{"--log-file", "a", "--log-file", "b", "list"}, "--log-file is given once ("},
    });
}

TEST_F(KaveloParser, AWordWhereNoneIsTakenIsNamedWithItsCommand)
{
    expectUsageErrors({
        {{"list", "extra"}, "list takes no operands: extra"},
        {{"profile", "bogus"},
         "unknown command \"bogus\" for profile; its commands: show, load, activate, flag, reset"},
        // After "--" every word is an operand, whatever it looks like.
        {{"list", "--", "--json"}, "nothing after -- is taken by list: --json"},
        {{"capture", "-c", "0", "-n", "1", "--", "--json"}, "nothing after -- is taken by capture: --json"},
        {{"info", "-c", "0", "--", "extra", "words"}, "nothing after -- is taken by info: extra words"},
        {{"controls", "save", "-c", "0", "f.json", "--", "g.json"},
         "nothing after -- is taken by controls save: g.json"},
    });
    EXPECT_THAT(present("frame"), IsEmpty());
    EXPECT_THAT(present("f.json"), IsEmpty());
}

// Help asked of a command that does not exist is a usage error, not the help of the level above.
TEST_F(KaveloParser, HelpOfAnUnknownCommandIsAUsageError)
{
    expectUsageErrors({
        {{"nosuchcommand", "--help"}, "unknown command \"nosuchcommand\""},
        {{"nosuchcommand", "-h"}, "unknown command \"nosuchcommand\""},
        {{"--help", "nosuchcommand"}, "unknown command \"nosuchcommand\""},
        {{"-v", "--log-file", "logs", "nosuchcommand", "--help"}, "unknown command \"nosuchcommand\""},
        {{"profile", "bogus", "--help"},
         "unknown command \"bogus\" for profile; its commands: show, load, activate, flag, reset"},
    });
    // A command that exists still gets its help.
    for (const std::vector<std::string>& known :
         {std::vector<std::string>{"--help"}, {"profile", "--help"}, {"profile", "show", "--help"}}) {
        SCOPED_TRACE(::testing::PrintToString(known));
        const auto result = kavelo(known);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_THAT(result.out, HasSubstr("Usage: kavelo"));
    }
}

// What a command needs and did not get: an option's value, an operand.
TEST_F(KaveloParser, AMissingValueOrOperandIsNamedWithItsCommand)
{
    expectUsageErrors({
        {{"formats", "-c"}, "-c/--camera needs a value (SELECTOR) for formats"},
        {{"imu", "read", "acc", "-n"}, "-n/--count needs a value ("},
        {{"list", "--log-file"}, "--log-file needs a value (FOLDER) for list"},
        {{"controls", "save", "-c", "1"}, "controls save needs FILE"},
        {{"register", "write", "ap1302", "0x1000", "-y", "-c", "1"}, "register write ap1302 needs VALUE"},
        {{"completion"}, "completion needs SHELL"},
    });
}

// Every option that takes a value names what it takes (N, MODE, TARGET...) in the help and in
// the messages about it, never the parser's word for any text.
TEST_F(KaveloParser, EveryValueIsNamedForWhatItTakes)
{
    std::vector<std::vector<std::string>> commands = {{}};
    std::vector<std::string> generic;
    for (size_t next = 0; next < commands.size(); ++next) {
        std::vector<std::string> arguments = commands[next];
        arguments.insert(arguments.end(), {"--help", "--json"});
        const auto result = kavelo(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        const auto document = Parse(result.out);
        const auto& help = document["help"];
        for (const auto& option : help["options"].GetArray()) {
            const std::string value = option["value"].IsString() ? option["value"].GetString() : "";
            if (value.rfind("TEXT", 0) == 0)
                generic.push_back(Text(help["command"]) + " " + Text(option["names"][0]));
        }
        for (const auto& command : help["commands"].GetArray()) {
            std::vector<std::string> below = commands[next];
            below.push_back(Text(command["name"]));
            commands.push_back(below);
        }
    }
    EXPECT_GT(commands.size(), 40u);
    EXPECT_THAT(generic, IsEmpty());
    expectUsageErrors({
        {{"register", "read", "i2c", "0x48", "0x3000", "-c", "1", "-n", ""},
         "-n/--count: an empty value; give N, or leave the option out"},
        {{"firmware", "upgrade", "image.img", "--target", ""}, "--target: an empty value; give TARGET, or leave"},
        {{"imu", "read", "acc", "--self-test", ""}, "--self-test: an empty value; give MODE, or leave"},
    });
}

// Every command's help fits the width it is written for: 80 columns when standard output is no
// terminal, $COLUMNS when set (narrow ones too), no line wider; and the wrapping loses nothing: every
// option, operand and command below it that the JSON help names is still in the text.
TEST_F(KaveloParser, EveryHelpFitsItsWidth)
{
    std::vector<std::vector<std::string>> commands = {{}};
    for (size_t next = 0; next < commands.size(); ++next) {
        std::vector<std::string> arguments = commands[next];
        arguments.insert(arguments.end(), {"--help", "--json"});
        const auto described = kavelo(arguments);
        ASSERT_EQ(described.status, 0) << described.err;
        const auto document = Parse(described.out);
        const auto& help = document["help"];
        std::vector<std::string> named;
        for (const auto& option : help["options"].GetArray())
            for (const auto& name : option["names"].GetArray())
                named.push_back(Text(name));
        for (const auto& operand : help["operands"].GetArray())
            named.push_back(Text(operand["name"]));
        for (const auto& command : help["commands"].GetArray()) {
            named.push_back(Text(command["name"]));
            std::vector<std::string> below = commands[next];
            below.push_back(Text(command["name"]));
            commands.push_back(below);
        }
        for (const size_t width : {size_t{0}, size_t{80}, size_t{40}, size_t{24}}) {
            kavelotest::RunOptions options;
            // 0: no COLUMNS at all (an empty value is none), the answer into a pipe.
            options.environment.push_back("COLUMNS=" + (width == 0 ? std::string() : std::to_string(width)));
            std::vector<std::string> line = commands[next];
            line.push_back("--help");
            SCOPED_TRACE(::testing::PrintToString(line) + " at " + std::to_string(width));
            const auto result = kavelo(line, options);
            ASSERT_EQ(result.status, 0) << result.err;
            const size_t most = width == 0 ? 80 : width;
            for (const std::string& text : kavelotest::Lines(result.out))
                EXPECT_LE(text.size(), most) << text;
            for (const std::string& name : named)
                EXPECT_THAT(result.out, HasSubstr(name));
            const std::string summary = Text(help["summary"]);
            EXPECT_THAT(result.out, HasSubstr(summary.substr(0, summary.find(' '))));
        }
    }
    EXPECT_GT(commands.size(), 40u);
}

// What a command takes as operands it takes after "--" too, "-" included.
TEST_F(KaveloParser, OperandsAfterTheDoubleDashAreTaken)
{
    const auto got = kavelo({"get", "-c", "1", "--json", "--", "Brightness"});
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_TRUE(Parse(got.out).IsObject());
    EXPECT_THAT(got.out, HasSubstr("Brightness"));
    const auto saved = kavelo({"controls", "save", "-c", "1", "--", "-"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_TRUE(Parse(saved.out).IsObject());
}

// --help with --json: the command's help as one JSON document, for the deepest command given.
TEST_F(KaveloParser, HelpWithJsonIsTheCommandsHelpAsJson)
{
    struct HelpRow {
        std::vector<std::string> arguments;
        std::string command;
        std::string option;                // one of its options' names
        std::string optionValue;           // that option's value name, empty for a flag
        std::vector<std::string> operands;  // the operands' names
        std::vector<std::string> commands;  // the commands below it
    };
    const HelpRow rows[] = {
        {{"--help", "--json"}, "kavelo", "--log-file", "FOLDER", {}, {"list", "formats", "controls"}},
        {{"list", "--help", "--json"}, "kavelo list", "--json", "", {}, {}},
        {{"formats", "--json", "--help"}, "kavelo formats", "--camera", "SELECTOR", {}, {}},
        {{"controls", "save", "--help", "--json"}, "kavelo controls save", "-c", "SELECTOR", {"FILE"}, {}},
        {{"profile", "--help", "--json"}, "kavelo profile", "--verbose", "", {}, {"show", "load", "activate", "flag", "reset"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        const auto result = kavelo(row.arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const auto document = Parse(result.out);
        ASSERT_TRUE(document.IsObject());
        EXPECT_EQ(Keys(document), std::set<std::string>{"help"});
        const auto& help = document["help"];
        EXPECT_EQ(Keys(help), kHelpKeys);
        EXPECT_EQ(Text(help["command"]), row.command);
        EXPECT_FALSE(Text(help["summary"]).empty());

        bool found = false;
        for (const auto& option : help["options"].GetArray()) {
            EXPECT_EQ(Keys(option), kHelpOptionKeys);
            EXPECT_FALSE(Text(option["help"]).empty()) << Text(option["names"][0]);
            for (const auto& name : option["names"].GetArray()) {
                if (Text(name) != row.option)
                    continue;
                found = true;
                if (row.optionValue.empty())
                    EXPECT_TRUE(option["value"].IsNull());
                else
                    EXPECT_EQ(Text(option["value"]), row.optionValue);
            }
        }
        EXPECT_TRUE(found) << row.option;

        std::vector<std::string> operands;
        for (const auto& operand : help["operands"].GetArray()) {
            EXPECT_EQ(Keys(operand), kHelpOperandKeys);
            EXPECT_TRUE(operand["required"].IsBool());
            operands.push_back(Text(operand["name"]));
        }
        EXPECT_EQ(operands, row.operands);

        std::vector<std::string> commands;
        for (const auto& command : help["commands"].GetArray()) {
            EXPECT_EQ(Keys(command), kHelpCommandKeys);
            commands.push_back(Text(command["name"]));
        }
        if (row.commands.empty()) {
            EXPECT_THAT(commands, IsEmpty());
        }
        for (const std::string& name : row.commands)
            EXPECT_THAT(commands, ::testing::Contains(name));
    }
}

// --version with --json: the version as JSON too; without, the line it always was.
TEST_F(KaveloParser, VersionWithJsonIsJson)
{
    const auto json = kavelo({"--version", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto document = Parse(json.out);
    ASSERT_TRUE(document.IsObject());
    EXPECT_EQ(Keys(document), kVersionKeys);
    EXPECT_EQ(Text(document["version"]), KvGetSDKVersion());
}

TEST(KaveloParserDocs, EveryJsonKeyIsDocumented)
{
    EXPECT_THAT(kavelotest::UndocumentedKeys({&kHelpKeys, &kHelpOptionKeys, &kHelpOperandKeys, &kHelpCommandKeys, &kVersionKeys}),
                IsEmpty());
    EXPECT_THAT(kavelotest::Slurp(KAVELO_DOCS), HasSubstr("### `kavelo <command> --help --json`"));
}

}  // namespace kavelo_parser
}  // namespace
