// kavelo completion bash|zsh|fish, as a user's shell uses it on the simulated machine of ./dev tool
// (the UVC camera at index 0, the maker's "DRO Simulated" at 1): every command and option that
// kavelo's own --help shows is offered by each script, each shell reads its script, and the
// completion functions, called as the shell calls them, offer what may stand at the cursor,
// control names of the chosen camera included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KaveloTestbed.h"
#include "harness/BuildTree.h"

namespace {

using ::testing::HasSubstr;
using kavelotest::Lines;

// The full path of `name` on PATH; empty when there is none.
std::string Which(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// What kavelo's --help of one command shows: its options' spellings and its commands' names.
struct HelpedCommand {
    std::vector<std::string> options;
    std::vector<std::string> commands;
};

// The first field of an indented help line, "-c,--camera SELECTOR ..." or "save   Save ...".
std::string FirstField(const std::string& line)
{
    const auto start = line.find_first_not_of(' ');
    const auto end = line.find_first_of(' ', start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

HelpedCommand ReadHelp(const std::string& help)
{
    HelpedCommand command;
    bool inCommands = false;
    for (const std::string& line : Lines(help)) {
        if (line.empty() || line[0] != ' ') {
            inCommands = line.rfind("Subcommands:", 0) == 0;
            continue;
        }
        if (line.size() < 3 || line[2] == ' ')
            continue;  // a description's second line
        const std::string field = FirstField(line);
        if (field[0] == '-') {
            std::istringstream names(field);
            for (std::string name; std::getline(names, name, ',');)
                command.options.push_back(name);
        } else if (inCommands) {
            command.commands.push_back(field);
        }
    }
    return command;
}

class KaveloCompletion : public kavelotest::KaveloTestbed {
protected:
    KaveloCompletion() : KaveloTestbed(Machine::TwoCameras, true) {}

    // kavelo on PATH, as the scripts run it by the name the user typed.
    void SetUp() override
    {
        KaveloTestbed::SetUp();
        std::filesystem::create_directory(file("bin"));
        std::filesystem::create_symlink(KAVELO_PROGRAM, file("bin/kavelo"));
        const char* path = std::getenv("PATH");
        environment.push_back("PATH=" + file("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    }

    // The script of `shell` in the working folder; its path.
    std::string script(const std::string& shell)
    {
        const auto printed = kavelo({"completion", shell});
        EXPECT_EQ(printed.status, 0) << printed.err;
        EXPECT_EQ(printed.err, "");
        const std::string path = file("kavelo." + shell);
        std::ofstream(path) << printed.out;
        return path;
    }

    // Every command path ("" for the program, "controls save") with what its --help shows.
    std::map<std::string, HelpedCommand> helpTree()
    {
        std::map<std::string, HelpedCommand> tree;
        // A level of the tree at a time, the helps of one level asked for at once.
        std::vector<std::string> paths = {""};
        while (!paths.empty()) {
            std::vector<Run> runs;
            for (const std::string& path : paths) {
                std::vector<std::string> arguments;
                std::istringstream words(path);
                for (std::string word; words >> word;)
                    arguments.push_back(word);
                arguments.push_back("--help");
                runs.push_back({arguments, {}});
            }
            const auto helps = kavelos(std::move(runs));
            std::vector<std::string> below;
            for (size_t i = 0; i < paths.size(); ++i) {
                const std::string& path = paths[i];
                EXPECT_EQ(helps[i].status, 0) << path << ": " << helps[i].err;
                tree[path] = ReadHelp(helps[i].out);
                for (const std::string& sub : tree[path].commands)
                    below.push_back(path.empty() ? sub : path + " " + sub);
            }
            paths = std::move(below);
        }
        return tree;
    }

    // fish keeps its settings and history in these folders: the working folder's, not the home folder's.
    std::vector<std::string> shellFolders() const
    {
        return {"XDG_CONFIG_HOME=" + file("config"), "XDG_DATA_HOME=" + file("data"), "XDG_CACHE_HOME=" + file("cache")};
    }

    // Runs `program` on `code` with the machine's environment, in the working folder.
    kavelotest::RunResult shell(const std::string& program, const std::string& code, const std::string& input)
    {
        const std::string inputFile = file("lines.txt");
        std::ofstream(inputFile) << input;
        kavelotest::RunOptions options;
        options.workingFolder = folder;
        options.environment = environment;
        options.environment.push_back("KAVELO_LINES=" + inputFile);
        for (const std::string& variable : shellFolders())
            options.environment.push_back(variable);
        return kavelotest::RunProgram(program, {"-c", code}, options);
    }

    // Each line of `lines` (words parted by tabs, the last one the word at the cursor, empty for a
    // new word) completed by bash as it completes `kavelo ...`: the replies of each, sorted.
    std::vector<std::set<std::string>> bashReplies(const std::vector<std::string>& lines)
    {
        const std::string code =
            "source " + script("bash") +
            "\nwhile IFS= read -r line; do\n"
            "    IFS=$'\\t' read -r -a COMP_WORDS <<<\"$line\"\n"
            "    [[ $line == *$'\\t' ]] && COMP_WORDS+=('')\n"
            "    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
            "    COMPREPLY=()\n"
            "    _kavelo\n"
            "    printf '%s\\t' \"${COMPREPLY[@]}\"; echo\n"
            "done <\"$KAVELO_LINES\"\n";
        return replies(Which("bash"), code, lines, '\t');
    }

    // The same lines completed by zsh's function, with the completion system's built-ins that
    // it calls standing in as printers of what they are given.
    std::vector<std::set<std::string>> zshReplies(const std::vector<std::string>& lines)
    {
        const std::string code =
            "compdef() { :; }\n"
            "compset() { :; }\n"
            "compadd() { while [[ $1 != -- ]]; do shift; done; shift; printf '%s\\t' \"$@\"; }\n"
            "_describe() { local t; for t in \"${(@P)4}\"; do [[ ${t%%:*} == ${words[CURRENT]}* ]] && printf '%s\\t' \"${t%%:*}\"; done; }\n"
            "_files() { printf '%s\\t' '<files>'; }\n"
            "source " +
            script("zsh") +
            "\nwhile IFS= read -r line; do\n"
            "    IFS=$'\\t' read -r -A words <<<\"$line\"\n"
            "    CURRENT=${#words[@]}\n"
            "    _kavelo; echo\n"
            "done <\"$KAVELO_LINES\"\n";
        return replies(Which("zsh"), code, lines, '\t');
    }

    // The same lines completed by fish (complete -C), the words joined by spaces: the
    // candidates without their descriptions.
    std::vector<std::set<std::string>> fishReplies(const std::vector<std::string>& lines)
    {
        std::vector<std::string> commandLines;
        for (std::string line : lines) {
            for (char& c : line)
                c = c == '\t' ? ' ' : c;
            commandLines.push_back(line);
        }
        const std::string code = "source " + script("fish") +
                                 "\n"
                                 "while read -l line\n"
                                 "    for candidate in (complete -C \"$line\")\n"
                                 "        printf '%s\\t' (string split -m 1 \\t -- $candidate)[1]\n"
                                 "    end\n"
                                 "    echo\n"
                                 "end <$KAVELO_LINES\n";
        return replies(Which("fish"), code, commandLines, '\t');
    }

    std::vector<std::set<std::string>> replies(const std::string& program, const std::string& code,
                                               const std::vector<std::string>& lines, char separator)
    {
        std::string input;
        for (const std::string& line : lines)
            input += line + "\n";
        const auto result = shell(program, code, input);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "") << "the completion wrote onto the terminal";
        std::vector<std::set<std::string>> all;
        for (const std::string& line : Lines(result.out)) {
            std::set<std::string> words;
            std::istringstream fields(line);
            for (std::string word; std::getline(fields, word, separator);)
                if (!word.empty())
                    words.insert(word);
            all.push_back(words);
        }
        EXPECT_EQ(all.size(), lines.size()) << result.out;
        all.resize(lines.size());
        return all;
    }

    // For each command of kavelo's --help, a line completing each of its options and its
    // commands, written whole: each must be offered. The word, and the line as typed.
    std::vector<std::pair<std::string, std::string>> everyWord()
    {
        std::vector<std::pair<std::string, std::string>> lines;
        for (const auto& [path, command] : helpTree()) {
            std::string prefix = "kavelo\t";
            std::istringstream words(path);
            for (std::string word; words >> word;)
                prefix += word + "\t";
            for (const std::string& option : command.options)
                lines.emplace_back(option, prefix + option);
            for (const std::string& sub : command.commands)
                lines.emplace_back(sub, prefix + sub);
        }
        return lines;
    }

    // The lines completed by `shellName`.
    std::vector<std::set<std::string>> repliesOf(const std::string& shellName, const std::vector<std::string>& lines)
    {
        if (shellName == "zsh")
            return zshReplies(lines);
        if (shellName == "fish")
            return fishReplies(lines);
        return bashReplies(lines);
    }

    void expectEveryWordOffered(const std::string& shellName)
    {
        const auto lines = everyWord();
        ASSERT_GT(lines.size(), 100u) << "the help tree was not read";
        std::vector<std::string> typed;
        for (const auto& line : lines)
            typed.push_back(line.second);
        const auto replies = repliesOf(shellName, typed);
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(replies[i].count(lines[i].first), 1u) << shellName << ": " << lines[i].second;
    }
};

// ---- every command and option ---------------------------------------------------------------

TEST_F(KaveloCompletion, HelpTreeIsReadWhole)
{
    // What the comparison below stands on: the commands a user sees in --help.
    const auto tree = helpTree();
    ASSERT_EQ(tree.count(""), 1u);
    EXPECT_THAT(tree.at("").commands, ::testing::IsSupersetOf({"list", "capture", "controls", "set", "completion"}));
    EXPECT_THAT(tree.at("").options, ::testing::IsSupersetOf({"-h", "--help", "--version", "--json"}));
    ASSERT_EQ(tree.count("controls save"), 1u);
    EXPECT_THAT(tree.at("controls save").options, ::testing::IsSupersetOf({"-c", "--camera"}));
    EXPECT_THAT(tree.at("capture").options, ::testing::IsSupersetOf({"--codec", "-n"}));
}

// Every command a user can give ("register write sensor") is named in the manual page and in
// docs/kavelo.md, in the words typed.
TEST_F(KaveloCompletion, EveryCommandIsNamedInTheManualAndTheDocs)
{
    // The page's text as it reads: without font changes and quotes, "\-" a plain "-".
    std::string manual = kavelotest::Slurp(KAVELO_MANUAL);
    manual = std::regex_replace(manual, std::regex(R"(\\f[BIRP])"), "");
    manual = std::regex_replace(manual, std::regex(R"(\\-)"), "-");
    manual = std::regex_replace(manual, std::regex("\""), "");
    const std::string docs = kavelotest::Slurp(KAVELO_DOCS);
    size_t leaves = 0;
    for (const auto& [path, command] : helpTree()) {
        if (path.empty() || !command.commands.empty())
            continue;
        ++leaves;
        EXPECT_NE(manual.find(path), std::string::npos) << "kavelo.1 never names " << path;
        EXPECT_NE(docs.find(path), std::string::npos) << "docs/kavelo.md never names " << path;
    }
    EXPECT_GE(leaves, 40u);
}

TEST_F(KaveloCompletion, BashOffersEveryCommandAndOption)
{
    expectEveryWordOffered("bash");
}

TEST_F(KaveloCompletion, ZshOffersEveryCommandAndOption)
{
    if (Which("zsh").empty())
        GTEST_SKIP() << "zsh is not installed";
    expectEveryWordOffered("zsh");
}

TEST_F(KaveloCompletion, FishOffersEveryCommandAndOption)
{
    if (Which("fish").empty())
        GTEST_SKIP() << "fish is not installed";
    expectEveryWordOffered("fish");
}

// ---- the shells read the scripts ------------------------------------------------------------

TEST_F(KaveloCompletion, EachShellReadsItsScript)
{
    const struct {
        const char* shell;
        std::vector<std::string> arguments;  // the script's path follows
    } cases[] = {
        {"bash", {"-n"}},
        {"zsh", {"-n"}},
        {"fish", {"--no-execute"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shell);
        const std::string program = Which(c.shell);
        if (program.empty()) {
            std::cout << c.shell << " is not installed: its script is not read\n";
            continue;
        }
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back(script(c.shell));
        kavelotest::RunOptions options;
        options.workingFolder = folder;
        options.environment = shellFolders();
        const auto result = kavelotest::RunProgram(program, arguments, options);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(KaveloCompletion, UnknownShellIsAUsageError)
{
    const auto result = kavelo({"completion", "tcsh"});
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.err, HasSubstr("tcsh"));
    EXPECT_EQ(result.out, "");
}

// ---- what is offered at the cursor ----------------------------------------------------------

struct Line {
    const char* name;
    std::string words;  // parted by tabs, the program first, the word at the cursor last
    std::set<std::string> offered;
};

// The same lines for each shell; fish, given the whole line, filters by the word itself.
const std::vector<Line> kLines = {
    {"a command", "kavelo\tcap", {"capture"}},
    {"the monitor command", "kavelo\tmon", {"monitor"}},
    {"the monitor's own options", "kavelo\tmonitor\t--c", {"--count"}},
    {"the commands below a command", "kavelo\tcontrols\t", {"save", "load", "reset"}},
    {"options of the command reached", "kavelo\tcapture\t--cod", {"--codec"}},
    {"an option's set of values", "kavelo\tcapture\t--codec\t", {"copy", "h264"}},
    {"a value set's words by their start", "kavelo\tcapture\t--codec\th", {"h264"}},
    {"the encoder's presets by their start", "kavelo\tcapture\t--preset\tvery", {"veryfast", "veryslow"}},
    {"a stream's containers", "kavelo\tcapture\t--container\t", {"mkv", "ts"}},
    {"the presets of kavelo stream", "kavelo\tstream\t--preset\tul", {"ultrafast"}},
    {"a positional value's set", "kavelo\tprofile\tactivate\t", {"streaming", "image-processing"}},
    {"the values after a value", "kavelo\tcapture\t--codec\tcopy\t--cod", {"--codec"}},
    {"an option whose value may be left out: options after it", "kavelo\tcapture\t--reconnect\t--dur", {"--duration"}},
    {"camera indexes", "kavelo\tinfo\t-c\t", {"0", "1"}},
    {"control names of -c 1",
     "kavelo\tget\t-c\t1\tExposure_",
     {"Exposure_Gain", "Exposure_Max_Time", "Exposure_Min_Time", "Exposure_Mode", "Exposure_Time"}},
    {"control assignments of -c 1", "kavelo\tset\t-c\t1\tBri", {"Brightness="}},
    {"control names after others", "kavelo\tget\t-c\t1\tBrightness\tExposure_Mi", {"Exposure_Min_Time"}},
    {"control names of -c1", "kavelo\tset\t-c1\tBri", {"Brightness="}},
    {"control names of the UVC camera", "kavelo\tset\t-c\t0\tWhite_Bal", {"White_Balance_Auto=", "White_Balance="}},
    {"no camera opened without -c", "kavelo\tset\tBri", {}},
    {"a camera that is not there", "kavelo\tset\t-c\t7\tBri", {}},
    {"no value offered after NAME=", "kavelo\tset\t-c\t1\tBrightness=", {}},
    {"hidden commands are not offered", "kavelo\t__comp", {}},
    {"the formats of the camera of -c", "kavelo\tcapture\t-c\t1\t--format\t", {"YUY2:640x480@30"}},
    {"no formats without a camera", "kavelo\tcapture\t--format\t", {}},
    {"the profile flag's names", "kavelo\tprofile\tflag\t-c\t1\ten", {"enabled", "enabled_and_save"}},
    {"no bridge waits on this machine", "kavelo\tfirmware\tupgrade\t--bridge\t", {}},
};

std::vector<std::string> Typed(const std::vector<Line>& lines)
{
    std::vector<std::string> typed;
    for (const Line& line : lines)
        typed.push_back(line.words);
    return typed;
}

// The lines of kLines and the shell's own `more`, each offered what it names.
class KaveloCompletionLines : public KaveloCompletion {
protected:
    void expectOffered(const std::string& shellName, const std::vector<Line>& more)
    {
        std::vector<Line> lines = kLines;
        lines.insert(lines.end(), more.begin(), more.end());
        const auto replies = repliesOf(shellName, Typed(lines));
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(replies[i], lines[i].offered) << shellName << ", " << lines[i].name << ": " << lines[i].words;
    }
};

TEST_F(KaveloCompletionLines, BashOffersWhatMayStandAtTheCursor)
{
    // bash parts words at '=' (and ':'): "--codec=h" is "--codec" "=" "h", and only "h" is replaced.
    expectOffered("bash", {{"an option's value after =", "kavelo\tcapture\t--codec\t=\th", {"h264"}},
                           {"the camera of --camera=1", "kavelo\tset\t--camera\t=\t1\tBri", {"Brightness="}},
                           {"a camera named in quotes", "kavelo\tset\t-c\t\"DRO Simulated\"\tBri", {"Brightness="}},
                           {"no value offered after NAME=", "kavelo\tset\t-c\t1\tBrightness\t=", {}},
                           {"control names in any case", "kavelo\tset\t-c\t1\tbrIGH", {"Brightness="}},
                           {"control names in any case, for get", "kavelo\tget\t-c\t1\texposure_mi",
                            {"Exposure_Min_Time"}}});
}

TEST_F(KaveloCompletion, BashOffersFilesWhereAPathBelongs)
{
    std::ofstream(file("dro.json")) << "{}";
    const std::vector<std::string> lines = {"kavelo\tcontrols\tload\t-c\t1\tdro", "kavelo\tcapture\t-o\tdr",
                                            "kavelo\tcapture\t-n\tdr"};
    const auto replies = bashReplies(lines);
    EXPECT_EQ(replies[0], std::set<std::string>{"dro.json"});
    EXPECT_EQ(replies[1], std::set<std::string>{"dro.json"});
    EXPECT_EQ(replies[2], std::set<std::string>{}) << "a number is no path";
}

TEST_F(KaveloCompletionLines, ZshOffersWhatMayStandAtTheCursor)
{
    if (Which("zsh").empty())
        GTEST_SKIP() << "zsh is not installed";
    expectOffered("zsh", {{"an option's value after =", "kavelo\tcapture\t--codec=h", {"h264"}},
                          {"the camera of --camera=1", "kavelo\tset\t--camera=1\tBri", {"Brightness="}},
                          {"a path", "kavelo\tcontrols\tload\t", {"<files>"}}});
}

TEST_F(KaveloCompletionLines, FishOffersWhatMayStandAtTheCursor)
{
    if (Which("fish").empty())
        GTEST_SKIP() << "fish is not installed";
    expectOffered("fish", {{"an option's value after =", "kavelo\tcapture\t--codec=h", {"--codec=h264"}},
                           {"the camera of --camera=1", "kavelo\tset\t--camera=1\tBri", {"Brightness="}}});
}

// ---- what the scripts ask kavelo ------------------------------------------------------------

TEST_F(KaveloCompletion, NamesAnswerHoldsNamesOnly)
{
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string out;
    } cases[] = {
        {"camera indexes and names", {"__complete", "cameras"}, "0\tSimulated UVC Camera\n1\tDRO Simulated\n"},
        {"the formats of a camera as --format takes them", {"__complete", "formats", "-c", "1"}, "YUY2:640x480@30\n"},
        {"no formats without a camera", {"__complete", "formats"}, ""},
        {"no bridge waiting", {"__complete", "bridges"}, ""},
        {"no camera chosen", {"__complete", "controls"}, ""},
        {"no such camera", {"__complete", "controls", "-c", "7"}, ""},
        {"library log asked for", {"__complete", "controls", "-c", "7", "-vvv"}, ""},
    };
    for (const auto& c : cases) {
        const auto result = kavelo(c.arguments);
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(result.out, c.out) << c.name;
        EXPECT_EQ(result.err, "") << c.name;
    }
    const auto names = Lines(kavelo({"__complete", "controls", "-c", "1"}).out);
    EXPECT_THAT(names, ::testing::IsSupersetOf({"Brightness", "Exposure_Mode", "Exposure_Time"}));
    EXPECT_THAT(kavelo({"--help"}).out, ::testing::Not(HasSubstr("__complete")));
}

}  // namespace
