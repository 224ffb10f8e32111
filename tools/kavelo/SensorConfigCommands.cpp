/*
 * Adds the sensor-config export and decode subcommands. export has the library write a camera's
 * configuration registers into a file, and decode has it turn such a dump into a JSON document
 * without any camera. A path of - is mapped to the /dev/fd name of the answer stream so that the
 * library writes there directly, which is why - is refused with --json. Failures carry the
 * library's reason, and a cut export also says how many bytes reached the file.
 */
#include "SensorConfigCommands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "CommandError.h"
#include "JsonObject.h"
#include "KaveloSDK.h"
#include "LibraryLogTap.h"
#include "SensorSession.h"

namespace kavelo {

namespace {

// The largest dump a camera writes (a header of 79 bytes and 310 records of 4); the library
// refuses a larger one unread.
constexpr long long kLargestDump = 1319;

// "-" is the answer stream, which the library reaches through the descriptor's own name.
std::string OutputPath(Context& context, const std::string& path, const char* what)
{
    if (path != "-")
        return path;
    // JSON and the written bytes cannot share one stream, so - with --json is a usage error.
    if (context.json())
        throw CommandError(kExitUsage, std::string("- writes the ") + what + " to standard output: --json has no room there");
    // With answer descriptor 1 the library is given "/dev/fd/1".
    return "/dev/fd/" + std::to_string(context.output().answerDescriptor());
}

// The size of a regular file written; none for anything else.
std::optional<long long> FileSize(const std::string& path)
{
    struct stat status {};
    // A missing path, a pipe or a device gives none, so no byte count is claimed for them.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return static_cast<long long>(status.st_size);
}

// A dump that is missing, a folder or larger than any camera writes is refused before the
// library reads it. A pipe or a device passes: the library bounds its reading.
void CheckDump(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        throw CommandError(kExitRefused, "cannot read " + path + ": " + std::strerror(errno));
    if (S_ISDIR(status.st_mode))
        throw CommandError(kExitRefused, "cannot read " + path + ": it is a folder");
    // Only a regular file has a size worth checking: 1320 bytes or more is refused, while a size
    // at or under 1319 passes.
    if (S_ISREG(status.st_mode) && status.st_size > kLargestDump)
        throw CommandError(kExitRefused, "refused " + path + ": it is " + std::to_string(status.st_size) +
                                             " bytes, larger than any camera's dump (" + std::to_string(kLargestDump) +
                                             " bytes)");
}

void Export(Context& context, const std::string& file)
{
    const std::string path = OutputPath(context, file, "dump");
    SensorSession session(context);
    session.clear();
    // For - the library writes to the /dev/fd name, while messages below still name the user's own
    // path.
    if (KvExportSensorConfig(session.camera(), path) != 0) {
        const CommandError failed = session.failure("export the sensor configuration of " + session.describe() +
                                                    (file == "-" ? std::string() : " to " + file));
        // A register that cannot be read ends the dump there: say what the file holds.
        const std::optional<long long> written = file == "-" ? std::nullopt : FileSize(file);
        // An empty or unreadable file adds nothing worth saying, so the plain failure is thrown.
        if (!written || *written == 0)
            throw failed;
        // The exit status of the library failure is kept; only the message grows.
        throw CommandError(failed.exitStatus(), std::string(failed.what()) + "; " + file + " holds the " +
                                                    std::to_string(*written) + " bytes written before it");
    }
    // The size is taken after the library has finished, so it is the size of the whole dump; for -
    // there is none.
    const std::optional<long long> bytes = file == "-" ? std::nullopt : FileSize(file);
    if (file == "-") {
        // With - the dump bytes fill standard output, so the note goes to standard error and no
        // text or JSON answer follows.
        Output::Error("exported the sensor configuration of " + session.describe() + " to standard output");
        return;
    }
    if (!context.json()) {
        context.output().print("exported the sensor configuration of " + session.describe() + " to " + file +
                               (bytes ? " (" + std::to_string(*bytes) + " bytes)" : std::string()) + "\n");
        return;
    }
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    JsonObject answer(allocator);
    answer.add("camera", session.json(allocator))
        .add("file", file)
        .add("bytes", bytes ? std::optional<int64_t>(*bytes) : std::nullopt);
    rapidjson::Value value = answer.take();
    // Swapping makes the built object the document's root without copying; both use the document's
    // allocator.
    static_cast<rapidjson::Value&>(document).Swap(value);
    context.output().printJson(document);
}

void Decode(Context& context, const std::string& dump, const std::string& json)
{
    const std::string path = OutputPath(context, json, "decoded document");
    // The output path is checked first, so - with --json is reported before any problem with the
    // dump.
    CheckDump(dump);
    // The tap is in place before the call, so the library's last logged problem is at hand as the
    // reason when decoding fails.
    LibraryLogTap tap;
    if (KvDecodeSensorConfig(dump, path) != 0)
        throw CommandError(kExitFailed, "cannot decode " + dump + (json == "-" ? std::string() : " into " + json) +
                                            ": " + SensorSession::Because(tap.lastProblem()));
    // With - the decoded document is the whole output, so nothing else is printed, not even the
    // note that export sends to standard error.
    if (json == "-")
        return;
    if (!context.json()) {
        context.output().print("decoded " + dump + " into " + json + "\n");
        return;
    }
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    // The JSON answer names only the two paths; the decoded document itself is in the file.
    document.AddMember("dump", rapidjson::Value(dump.c_str(), allocator), allocator);
    document.AddMember("file", rapidjson::Value(json.c_str(), allocator), allocator);
    context.output().printJson(document);
}

}  // namespace

void AddSensorConfigCommands(CLI::App& app, Context& context)
{
    CLI::App* group = context.addCommand(app, "sensor-config",
                                         "Export a camera's sensor configuration as a dump, or decode a dump into JSON",
                                         {"kavelo sensor-config export -c 1 dro.bin", "kavelo sensor-config decode dro.bin -"},
                                         nullptr);
    // Exactly one of export and decode must be named.
    group->require_subcommand(1);

    // This is static because CLI11 fills it at parse time, after this function has returned, and
    // the export lambda reads it then.
    static std::string exportPath;
    CLI::App* exporting = context.addCommand(
        *group, "export",
        "Write the registers that make up the camera's configuration (identity, capture profile, ISP controls, "
        "boot-data header, on-sensor profile, IMU block) into a dump file, or with - onto standard output",
        {"kavelo sensor-config export -c 1 dro.bin", "kavelo sensor-config export -c 1 - > dro.bin"},
        [&context] { Export(context, exportPath); });
    exporting->add_option("FILE", exportPath, "The dump file to write, or - for standard output")->required();
    context.addCameraOption(*exporting);

    // These are static for the same reason; DUMP is the first positional argument and JSON the
    // second, and both are required.
    static std::string dumpPath;
    static std::string jsonPath;
    CLI::App* decode = context.addCommand(
        *group, "decode",
        "Decode a dump of sensor-config export into a camera-profile JSON document (no camera needed); an existing "
        "JSON file is replaced only when the decoding succeeds",
        {"kavelo sensor-config decode dro.bin dro.json", "kavelo sensor-config decode dro.bin -"},
        [&context] { Decode(context, dumpPath, jsonPath); });
    // The limit in the help text is the same 1319 bytes that CheckDump enforces.
    decode->add_option("DUMP", dumpPath, "The dump to read (at most 1319 bytes)")->required();
    decode->add_option("JSON", jsonPath, "The JSON file to write, or - for standard output")->required();
}

}  // namespace kavelo
