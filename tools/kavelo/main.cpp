// kavelo: the cameras of the Kavelo SDK from the shell. Standard output holds the answer only;
// errors are one line on standard error starting "kavelo: ", and the exit status says what
// happened (see kExit... in CommandError.h).
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands/CaptureCommands.h"
#include "common/CommandError.h"
#include "commands/CompletionCommands.h"
#include "program/Context.h"
#include "program/EmptyValues.h"
#include "commands/FirmwareCommands.h"
#include "commands/FormatCommands.h"
#include "commands/GmslCommands.h"
#include "program/HelpDocument.h"
#include "commands/ImuCommands.h"
#include "commands/InfoCommands.h"
#include "KaveloSDK.h"
#include "commands/ListCommands.h"
#include "commands/MonitorCommands.h"
#include "commands/ControlCommands.h"
#include "output/Output.h"
#include "commands/RegisterCommands.h"
#include "program/Signals.h"
#include "commands/IntrinsicsCommands.h"
#include "commands/ProfileCommands.h"
#include "commands/ResetUvcCommands.h"
#include "commands/RouteCommands.h"
#include "commands/SensorConfigCommands.h"
#include "commands/StreamCommands.h"
#include "commands/TimestampCommands.h"
#include "commands/ViewCommands.h"
#include "program/UsageText.h"

using namespace kavelo;

namespace {

constexpr const char* kFooter =
    "Examples:\n"
    "  kavelo list\n"
    "  kavelo formats -c 0 --json\n"
    "  kavelo <command> --help\n"
    "\n"
    "Exit statuses:\n"
    "  0    done\n"
    "  1    the camera or the operation failed; standard error says why\n"
    "  2    usage (unknown command or option, a malformed or empty value, a number outside the\n"
    "       option's own range, an ambiguous camera)\n"
    "  3    no camera matches\n"
    "  4    refused before touching the device (e.g. a value outside the range the device takes)\n"
    "  130  interrupted (SIGINT, SIGTERM; SIGHUP too for capture)\n"
    "  A firmware write, once started, is not interrupted: it ends with its own status (0 or 1).\n"
    "  A write that asks first (firmware, intrinsics, register) needs -y/--yes without a terminal (2),\n"
    "  and an answer of no ends it with 4, nothing written.\n"
    "  --help --json prints a command's help as one JSON document";

// After every usage error's line.
constexpr const char* kUsageHint = " (kavelo --help lists the commands and options)";

// --json given anywhere, for a failure found before the options are parsed.
bool JsonAsked(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0)
            return true;
        if (std::strcmp(argv[i], "--") == 0)
            break;
    }
    return false;
}

// True for -c/--camera in any of its spellings ("-c", "-c1", "--camera", "--camera=1").
bool IsCameraOption(const std::string& word)
{
    if (word == "--camera" || word.rfind("--camera=", 0) == 0)
        return true;
    return word.size() >= 2 && word[0] == '-' && word[1] == 'c';
}

// True when -c/--camera stands before the command's name, where no command takes it.
bool CameraBeforeCommand(const CLI::App& app, int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--")
            return false;
        if (IsCameraOption(word))
            return true;
        for (const CLI::App* command : app.get_subcommands({}))
            if (command->check_name(word))
                return false;
    }
    return false;
}

// "profile needs a command: show, load, activate, flag, reset", for the deepest command given.
std::string CommandMissing(const CLI::App& app)
{
    const CLI::App* deepest = &app;
    std::string path;
    while (!deepest->get_subcommands().empty()) {
        deepest = deepest->get_subcommands().front();
        path += (path.empty() ? "" : " ") + deepest->get_name();
    }
    std::string names;
    for (const CLI::App* command : deepest->get_subcommands({}))
        names += (names.empty() ? "" : ", ") + command->get_name();
    return path + " needs a command: " + names;
}

// What was wrong with the command line: a word where a command belongs is an unknown command, and
// the camera chosen before the command belongs after it.
std::string UsageMessage(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv)
{
    if (CameraBeforeCommand(app, argc, argv))
        return "-c/--camera goes after the command, e.g. kavelo info -c 1";
    const std::vector<std::string> left = app.remaining();
    if (app.get_subcommands().empty() && !left.empty() && !left.front().empty() && left.front()[0] != '-')
        return "unknown command \"" + left.front() + "\"";
    const std::string said = UsageText::Of(app, argc, argv);
    if (!said.empty())
        return said;
    const bool required = dynamic_cast<const CLI::RequiredError*>(&error) != nullptr;
    const std::string operand = required ? UsageText::MissingOperand(app) : "";
    if (!operand.empty())
        return operand;
    const bool commandMissing = required && std::string(error.what()).find("ubcommand") != std::string::npos;
    if (commandMissing && app.get_subcommands().empty())
        return "a command is required";
    if (commandMissing)
        return CommandMissing(app);
    return error.what();
}

// Parses the command line; a status to end with, or -1 to go on.
int Parse(CLI::App& app, Context& context, int argc, char** argv)
{
    try {
        app.parse(argc, argv);
        const std::string left = UsageText::LeftAfterDoubleDash(app, argc, argv);
        if (left.empty())
            return -1;
        return context.fail(kExitUsage, left + kUsageHint, JsonAsked(argc, argv));
    } catch (const CLI::CallForHelp&) {
        // Help of a command that does not exist is no help: the word is a usage error.
        const std::string unknown = UsageText::UnknownCommand(app, argc, argv);
        if (!unknown.empty())
            return context.fail(kExitUsage, unknown + kUsageHint, JsonAsked(argc, argv));
        if (JsonAsked(argc, argv))
            context.output().printJson(HelpDocument::Of(app));
        else
            context.output().print(app.help());
    } catch (const CLI::CallForAllHelp&) {
        const std::string unknown = UsageText::UnknownCommand(app, argc, argv);
        if (!unknown.empty())
            return context.fail(kExitUsage, unknown + kUsageHint, JsonAsked(argc, argv));
        context.output().print(app.help("", CLI::AppFormatMode::All));
    } catch (const CLI::CallForVersion&) {
        if (JsonAsked(argc, argv))
            context.output().printJson(HelpDocument::Version(KvGetSDKVersion()));
        else
            context.output().print("kavelo " + KvGetSDKVersion() + "\n");
    } catch (const CLI::ParseError& error) {
        return context.fail(kExitUsage, UsageMessage(app, error, argc, argv) + kUsageHint, JsonAsked(argc, argv));
    }
    return kExitDone;
}

int Run(CLI::App& app, Context& context, int argc, char** argv)
{
    try {
        EmptyValues::Refuse(app, argc, argv);
        const int parsed = Parse(app, context, argc, argv);
        if (parsed >= 0)
            return parsed;
        context.start();
        if (const auto action = context.chosenAction(app))
            action();
    } catch (const CommandError& error) {
        const std::string hint = error.endsWithUsageHint() ? kUsageHint : "";
        return context.fail(error.exitStatus(), error.what() + hint, JsonAsked(argc, argv));
    } catch (const std::bad_alloc&) {
        return context.fail(kExitFailed, "out of memory", JsonAsked(argc, argv));
    } catch (...) {
        // The standard library's texts name its own functions and types: none of them for the user.
        return context.fail(kExitFailed, "an unexpected error ended the command; run it again with -vv to see "
                                         "the library's log", JsonAsked(argc, argv));
    }
    // A signal ends the command with 130 only when nothing was written: once a write has started,
    // its own status stands, and its answer (one document) is already out.
    if (Signals::Interrupted() && !Signals::WriteStarted())
        return context.fail(kExitInterrupted, "interrupted", JsonAsked(argc, argv) && !context.answered());
    return kExitDone;
}

// The program's commands: one line per group.
void AddCommands(CLI::App& app, Context& context)
{
    AddListCommands(app, context);
    AddMonitorCommands(app, context);
    AddFormatCommands(app, context);
    AddControlCommands(app, context);
    AddCaptureCommands(app, context);
    AddStreamCommands(app, context);
    AddViewCommands(app, context);
    AddInfoCommands(app, context);
    AddSensorConfigCommands(app, context);
    AddProfileCommands(app, context);
    AddTimestampCommands(app, context);
    AddRouteCommands(app, context);
    AddIntrinsicsCommands(app, context);
    AddResetUvcCommands(app, context);
    AddRegisterCommands(app, context);
    AddImuCommands(app, context);
    AddGmslCommands(app, context);
    AddFirmwareCommands(app, context);
    AddCompletionCommands(app, context);
}

}  // namespace

int main(int argc, char** argv)
{
    Output output;  // before the library is first called
    Signals::Install();
    Context context(output);
    CLI::App app("kavelo: the cameras of the Kavelo SDK from the shell", "kavelo");
    try {
        app.set_version_flag("--version", KvGetSDKVersion(), "Print the SDK's version and end");
        app.footer(kFooter);
        app.require_subcommand(1);
        context.addGlobalOptions(app);
        AddCommands(app, context);
    } catch (...) {
        return context.fail(kExitFailed, "cannot set up the commands", false);
    }
    const int status = Run(app, context, argc, argv);
    // The answer is whole only once its stream closes without a failure.
    if (!output.close() && status == kExitDone)
        return context.fail(kExitFailed, std::string("cannot write the answer to standard output: ") + std::strerror(errno),
                            false);
    return status;
}
