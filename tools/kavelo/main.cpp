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
#include "program/Command.h"
#include "program/Context.h"
#include "program/EmptyValues.h"
#include "commands/FirmwareCommands.h"
#include "commands/FormatCommands.h"
#include "commands/GmslCommands.h"
#include "program/HelpDocument.h"
#include "program/HelpText.h"
#include "commands/ImuCommands.h"
#include "commands/InfoCommands.h"
#include "KaveloSDK.h"
#include "commands/ListCommands.h"
#include "commands/MonitorCommands.h"
#include "commands/ControlCommands.h"
#include "output/Output.h"
#include "commands/ReferenceCommands.h"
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

// After every usage error's line.
constexpr const char* kUsageHint = " (kavelo --help lists the commands and options)";

// --json given anywhere, for a failure found before the options are parsed.
bool JsonAsked(int argc, char** argv)
{
    // Only the exact word counts, and words after "--" are operands, so a "--json" there is not
    // the option.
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
    // "--camera" alone and "--camera=1" count, while a long option such as "--cat" does not.
    if (word == "--camera" || word.rfind("--camera=", 0) == 0)
        return true;
    // Any word starting with "-c" counts, so the short option with its value joined ("-c1") is
    // caught too.
    return word.size() >= 2 && word[0] == '-' && word[1] == 'c';
}

// True when -c/--camera stands before the command's name, where no command takes it.
bool CameraBeforeCommand(const CLI::App& app, int argc, char** argv)
{
    // The first camera option or command name in order decides: "kavelo -c 1 info" is true,
    // "kavelo info -c 1" is false, and "--" ends the search as false.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--")
            return false;
        if (IsCameraOption(word))
            return true;
        // check_name matches a command's aliases as well as its name; the empty filter lists every
        // top-level command, not only those parsed.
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
    // Follows the first chosen command at each level down to the last one named; path joins their
    // names, e.g. "profile".
    while (!deepest->get_subcommands().empty()) {
        deepest = deepest->get_subcommands().front();
        path += (path.empty() ? "" : " ") + deepest->get_name();
    }
    std::string names;
    // Every command defined under the deepest one is offered, whether parsed or not.
    for (const CLI::App* command : deepest->get_subcommands({}))
        names += (names.empty() ? "" : ", ") + command->get_name();
    return path + " needs a command: " + names;
}

// What was wrong with the command line: a word where a command belongs is an unknown command, and
// the camera chosen before the command belongs after it.
std::string UsageMessage(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv)
{
    // Answered before any other case, whatever error the parser raised.
    if (CameraBeforeCommand(app, argc, argv))
        return "-c/--camera goes after the command, e.g. kavelo info -c 1";
    const std::vector<std::string> left = app.remaining();
    // With no command chosen, a nonempty first leftover word that is not an option stood where a
    // command's name belongs, e.g. "kavelo lsit" gives unknown command "lsit".
    if (app.get_subcommands().empty() && !left.empty() && !left.front().empty() && left.front()[0] != '-')
        return "unknown command \"" + left.front() + "\"";
    // UsageText's own message comes next; an empty one passes on to the generic cases below.
    const std::string said = UsageText::Of(app, argc, argv);
    if (!said.empty())
        return said;
    // Only a RequiredError is looked at for a missing operand or command.
    const bool required = dynamic_cast<const CLI::RequiredError*>(&error) != nullptr;
    const std::string operand = required ? UsageText::MissingOperand(app) : "";
    if (!operand.empty())
        return operand;
    // "ubcommand" matches "subcommand" in either case; with no command chosen the program itself
    // lacks one, otherwise the deepest chosen command does.
    const bool commandMissing = required && std::string(error.what()).find("ubcommand") != std::string::npos;
    if (commandMissing && app.get_subcommands().empty())
        return "a command is required";
    if (commandMissing)
        return CommandMissing(app);
    // The parser's own message is the last resort.
    return error.what();
}

// Parses the command line; a status to end with, or -1 to go on.
int Parse(CLI::App& app, Context& context, int argc, char** argv)
{
    // Returns -1 only after a clean parse with nothing left over after "--"; help, version and
    // every error return a status, so Run starts no command.
    try {
        app.parse(argc, argv);
        // Words after "--" that no operand took are a usage error, never options.
        const std::string left = UsageText::LeftAfterDoubleDash(app, argc, argv);
        if (left.empty())
            return -1;
        // A command line that parsed but left such words fails as usage here, in the JSON form
        // when --json was given.
        return context.fail(kExitUsage, left + kUsageHint, JsonAsked(argc, argv));
    } catch (const CLI::CallForHelp&) {
        // Help of a command that does not exist is no help: the word is a usage error.
        const std::string unknown = UsageText::UnknownCommand(app, argc, argv);
        if (!unknown.empty())
            return context.fail(kExitUsage, unknown + kUsageHint, JsonAsked(argc, argv));
        // With --json the help is one document built by HelpDocument, otherwise the formatter's
        // text.
        if (JsonAsked(argc, argv))
            context.output().printJson(HelpDocument::Of(app));
        else
            context.output().print(app.help());
    } catch (const CLI::CallForAllHelp&) {
        // As with --help, an unknown command word beside the all-help flag is a usage error before
        // any help is printed.
        const std::string unknown = UsageText::UnknownCommand(app, argc, argv);
        if (!unknown.empty())
            return context.fail(kExitUsage, unknown + kUsageHint, JsonAsked(argc, argv));
        // All help is printed as text even when --json is given.
        context.output().print(app.help("", CLI::AppFormatMode::All));
    } catch (const CLI::CallForVersion&) {
        // The version is answered likewise as one JSON document or as one line.
        if (JsonAsked(argc, argv))
            context.output().printJson(HelpDocument::Version(KvGetSDKVersion()));
        else
            context.output().print("kavelo " + KvGetSDKVersion() + "\n");
    } catch (const CLI::ParseError& error) {
        // Every other parse error is a usage error, worded by UsageMessage.
        return context.fail(kExitUsage, UsageMessage(app, error, argc, argv) + kUsageHint, JsonAsked(argc, argv));
    }
    // Help and version end the run with status done, and no command runs.
    return kExitDone;
}

int Run(CLI::App& app, Context& context, int argc, char** argv)
{
    try {
        // Empty values are judged before the parser sees the words.
        EmptyValues::Refuse(app, argc, argv);
        // A status of 0 or more ends the run here; -1 goes on to the command.
        const int parsed = Parse(app, context, argc, argv);
        if (parsed >= 0)
            return parsed;
        // context.start() runs only after a clean parse.
        context.start();
        // chosenAction may yield nothing; then no action runs and the status is done unless a
        // signal came.
        if (const auto action = context.chosenAction(app))
            action();
    } catch (const CommandError& error) {
        // A CommandError carries its own exit status and says whether the usage hint follows its
        // line.
        const std::string hint = error.endsWithUsageHint() ? kUsageHint : "";
        return context.fail(error.exitStatus(), error.what() + hint, JsonAsked(argc, argv));
    } catch (const std::bad_alloc&) {
        // bad_alloc is caught ahead of the catch-all so that it gets its own line.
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

// What the program says of itself and of every command.
void DescribeProgram(Command& app)
{
    // The details, topics and examples make up the text of the program's top-level help.
    app.details(
        "kavelo lists the cameras the SDK finds and reads and sets what they offer, for scripts, factory lines and "
        "CI. Standard output holds the answer only; the library's log goes to standard error.");
    // The status 2 for -c before the command is the case UsageMessage answers first.
    app.topic("Camera selection",
              "A camera is chosen with -c, --camera SELECTOR, an option of each command that works on a camera, given "
              "after the command "
              "(kavelo info -c 1, not kavelo -c 1 info, which is status 2): the index kavelo list shows, the device "
              "node, the serial number, the USB location, the name, or a prefix of the name that matches one camera. "
              "Without it, a machine with exactly one camera uses that one; controls, info and formats answer for "
              "every camera found instead: a block per camera headed camera INDEX NAME (NODE):, or with --json one "
              "document {\"cameras\": [...]} holding the one-camera answer of each; a camera that cannot be opened "
              "is answered with its error, and the status is 1. capture, stream and view take it more than once, one "
              "camera each; stream without it serves the first camera found, view every camera found.");
    app.topic("File names",
              "Every command that writes a file (capture -o and --metadata, controls save, sensor-config export and "
              "decode) takes '-', /dev/stdout, /dev/fd/1, /proc/self/fd/1 (or a link to one of them) for standard "
              "output, which then holds the file (--json cannot go with it: status 2), and /dev/stderr, /dev/fd/2 "
              "for standard error, appended to where it stands. Any other name is a file, opened as the library "
              "opens its own: another user's link in a shared sticky folder such as /tmp is refused wherever it "
              "stands on the path; one whose folder is missing is refused (status 1) before the camera is opened. "
              "controls load, profile load and profile activate read standard input for '-'; firmware images, "
              "calibration images, route files and dumps are read by name only.");
    app.topic("Numbers",
              "Whole numbers are decimal with an optional sign; leading zeros change nothing (010 is ten). Only "
              "register numbers, I2C addresses and sensor ids also take hexadecimal with 0x. Seconds and the IMU's "
              "limits are decimal with an optional fraction (2.5). Spaces, exponents (1e3), nan, inf and other text "
              "are malformed (status 2). A number outside its option's own range is status 2 and the message gives "
              "the range; a number judged against what the device takes is status 4. An empty value of any option "
              "or operand is status 2, naming it: never taken as the option left out.");
    // The rule that a started firmware write keeps its own status is the one Run applies at its
    // end.
    app.topic("Exit statuses",
              "0\tdone\n"
              "\n"
              "1\tthe camera or the operation failed; standard error says why\n"
              "\n"
              "2\tusage: unknown command (with --help too) or option, a malformed or empty value, a number outside "
              "the option's own range (a count, a duration, a level, an index, a limit), a camera selector that "
              "matches several cameras; a write that asks first (firmware, intrinsics, register), without a "
              "terminal and without -y/--yes\n"
              "\n"
              "3\tno camera matches\n"
              "\n"
              "4\trefused before touching the device (e.g. a missing input file or a folder, a value outside the "
              "range the device takes: a control's value, a register, address or bus number, a profile flag, a "
              "format the camera lacks; the answer no to a write's question; firmware verify on a road that cannot "
              "be read back)\n"
              "\n"
              "130\tinterrupted (SIGINT, SIGTERM; SIGHUP too for capture)\n"
              "\n"
              "141\tthe reader of standard output went away (no message), as a program ended by SIGPIPE\n"
              "\n"
              "A firmware write, once started, is not interrupted: it ends with its own status (0 or 1). A write "
              "that asks first (firmware, intrinsics, register) needs -y/--yes without a terminal (2), and an answer "
              "of no ends it with 4, nothing written.\n"
              "\n"
              "A usage error names the word at fault and the command it was given to (unknown option -x; list "
              "takes no -c/--camera; -c/--camera is given once for info; only capture, stream and view take several "
              "cameras). After -- every word is an operand; words there the command does not take as operands are a "
              "usage error, never options.\n"
              "\n"
              "A device node the user may not open is status 1: the message names the node, the permission missing, "
              "its mode, owner and group, the user's groups, and what would give it: the udev rules file "
              "70-kavelo.rules (installed in lib/udev/rules.d/ under the install prefix; copy it to "
              "/etc/udev/rules.d/, then udevadm control --reload && udevadm trigger) for the USB bridges, the node's "
              "group, or root. When no camera is found, or none matches -c, because a video node refuses the user, "
              "the status is 1, not 3; list shows the cameras the user may open and warns of each such node.\n"
              "\n"
              "Standard output that cannot take the whole answer (kavelo list >/dev/full) ends with status 1.");
    // The last example names the --json form of a command's help, which Parse prints through
    // HelpDocument.
    app.examples({"kavelo list",
                  "kavelo list --json",
                  "kavelo monitor --json --list",
                  "kavelo formats -c 0",
                  "kavelo formats -c /dev/video2 --json",
                  "kavelo controls -c 1",
                  "kavelo set -c 1 Exposure_Mode=0 Exposure_Time=10000",
                  "kavelo controls save -c 1 dro.json",
                  "kavelo capture -n 10 -o 'frame-#.png'",
                  "kavelo capture -n 100 -o 'frame-#.raw' --metadata frames.jsonl",
                  "kavelo capture -c 0 -c 1 --duration 10 -o 'cam{camera}-#.ppm'",
                  "kavelo capture -c 0 -c 1 --sync -n 100 -o 'set-#-{camera}.png' --metadata sets.jsonl",
                  "kavelo capture --format MJPG:1280x720@30 --duration 5 -o clip.mkv",
                  "kavelo stream -c 1 --controls Exposure_Mode=0,Exposure_Time=100",
                  "gst-launch-1.0 rtspsrc location=rtsp://127.0.0.1:8554/camera/1 ! decodebin ! autovideosink",
                  "kavelo capture --format YUY2:640x480@30 -n 0 -o - | ffplay -f rawvideo -pixel_format yuyv422 "
                  "-video_size 640x480 -",
                  "kavelo info -c 1",
                  "kavelo info -c \"DRO Simulated\" --json",
                  "kavelo sensor-config export -c 1 dro.bin",
                  "kavelo profile flag -c 1 enabled",
                  "kavelo timestamp -c 1 --json",
                  "kavelo routes show routes.yaml",
                  "kavelo intrinsics write -c 1 calibrated.bin --yes",
                  "kavelo firmware history -c SIM0000001",
                  "source <(kavelo completion bash)",
                  "kavelo <command> --help",
                  "kavelo <command> --help --json    (a command's help as one JSON document)"});
}

// The program's commands: one line per group.
void AddCommands(CLI::App& app, Context& context)
{
    // Each adder registers its group's commands on app with the one shared Context, after the
    // formatter and the global options are set.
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
    AddReferenceCommands(app, context);
}

}  // namespace

int main(int argc, char** argv)
{
    Output output;  // before the library is first called
    // The handlers are installed before any command is built or run, so a signal at any point of
    // the run reaches them.
    Signals::Install();
    Context context(output);
    Command app("kavelo: the cameras of the Kavelo SDK from the shell", "kavelo");
    try {
        // Before the commands are added: each takes its parent's.
        app.formatter(std::make_shared<HelpText>(output.answerDescriptor()));
        app.set_help_flag("-h,--help",
                          "The help of the command given (of the program without one); with --json as one JSON "
                          "document: {\"help\": {\"command\", \"summary\", \"options\": [{\"names\", \"value\", "
                          "\"help\"}], \"operands\": [{\"name\", \"help\", \"required\"}], \"commands\": "
                          "[{\"name\", \"summary\"}]}}");
        // --version prints the SDK's version; Parse answers it as text or, with --json, as one
        // document.
        app.set_version_flag("--version", KvGetSDKVersion(), "Print the SDK's version and end (with --json as "
                                                             "{\"version\": \"...\"})");
        DescribeProgram(app);
        // Exactly one command is required, so a bare "kavelo" raises a RequiredError that
        // UsageMessage answers with "a command is required".
        app.require_subcommand(1);
        context.addGlobalOptions(app);
        AddCommands(app, context);
    } catch (...) {
        // Without commands nothing can run; the failure is plain text because argv has not yet
        // been looked at for --json.
        return context.fail(kExitFailed, "cannot set up the commands", false);
    }
    const int status = Run(app, context, argc, argv);
    // The answer is whole only once its stream closes without a failure.
    if (!output.close() && status == kExitDone)
        return context.fail(kExitFailed, std::string("cannot write the answer to standard output: ") + std::strerror(errno),
                            false);
    return status;
}
