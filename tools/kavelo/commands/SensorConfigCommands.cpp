/*
 * Registers kavelo sensor-config with export and decode. Both first run CheckOutput, so that a
 * --json run writing to standard output, or a file in a missing folder, is refused before any
 * camera or dump is read. The library then writes to the path of a LibraryOutput built for the
 * target, the written text is read back, and deliver is called with it. export opens a
 * SensorSession and, on failure, still delivers a partial dump; decode needs no camera, checks the
 * dump with CheckDump, and ends the text with a line end.
 */
#include "commands/SensorConfigCommands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "common/CommandError.h"
#include "InputFile.h"
#include "output/JsonObject.h"
#include "KaveloSDK.h"
#include "output/LibraryReason.h"
#include "output/LibraryOutput.h"
#include "output/OutputPath.h"
#include "camera/SensorSession.h"

namespace kavelo {

namespace {

// The largest dump a camera writes (a header of 79 bytes and 310 records of 4); the library
// refuses a larger one unread.
constexpr long long kLargestDump = 1319;

// Refuses what cannot be written, before the camera is touched: the answer stream in --json mode
// (it holds the answer document) and a file whose folder is missing.
void CheckOutput(Context& context, const std::string& name, const char* what)
{
    const int answerFd = context.output().answerDescriptor();
    // The usage error arises only with --json; without it, - is accepted and the dump or document
    // takes standard output.
    if (OutputPath::Resolve(name, answerFd) == OutputPath::Target::kAnswer && context.json())
        throw CommandError(kExitUsage, name + " writes the " + what + " to standard output: --json has no room there");
    OutputPath::Check(name, answerFd);
}

// A dump that is missing, a folder or larger than any camera writes is refused before the
// library reads it. A pipe or a device passes: the library bounds its reading.
void CheckDump(const std::string& path)
{
    InputFile::ByName(path);
    struct stat status {};
    // stat follows the path as given, and a failure reports the system's reason from errno.
    if (::stat(path.c_str(), &status) != 0)
        throw CommandError(kExitRefused, "cannot read " + path + ": " + std::strerror(errno));
    if (S_ISDIR(status.st_mode))
        throw CommandError(kExitRefused, "cannot read " + path + ": it is a folder");
    // Only a regular file's size is checked; for example, a 1320-byte file is refused and a
    // 1319-byte one passes.
    if (S_ISREG(status.st_mode) && status.st_size > kLargestDump)
        throw CommandError(kExitRefused, "refused " + path + ": it is " + std::to_string(status.st_size) +
                                             " bytes, larger than any camera's dump (" + std::to_string(kLargestDump) +
                                             " bytes)");
}

void Export(Context& context, const std::string& file)
{
    CheckOutput(context, file, "dump");
    // answer is true when the file names standard output; it decides whether the file is named in
    // messages and where the summary goes.
    const bool answer = OutputPath::Resolve(file, context.output().answerDescriptor()) == OutputPath::Target::kAnswer;
    const LibraryOutput output(file, context.output().answerDescriptor());
    // The session is opened only after the output target has passed its checks.
    SensorSession session(context);
    if (KvExportSensorConfig(session.camera(), output.path()) != 0) {
        const CommandError failed = session.failure("export the sensor configuration of " + session.describe() +
                                                    (answer ? std::string() : " to " + file));
        // A register that cannot be read ends the dump there: say what the file holds.
        const std::string written = output.text();
        // Nothing is delivered when the dump was meant for standard output or when nothing was
        // written; otherwise the partial dump is kept.
        if (answer || written.empty())
            throw failed;
        output.deliver(written);
        // The exit status of the session's failure is kept and the message grows, for example
        // "...; dro.bin holds the 200 bytes written before it".
        throw CommandError(failed.exitStatus(), std::string(failed.what()) + "; " + file + " holds the " +
                                                    std::to_string(written.size()) + " bytes written before it");
    }
    const std::string dump = output.text();
    output.deliver(dump);
    const long long bytes = static_cast<long long>(dump.size());
    // When the dump went to standard output, the summary goes through Output::Error instead, so it
    // does not mix with the dump's bytes.
    if (answer) {
        Output::Error("exported the sensor configuration of " + session.describe() + " to standard output");
        return;
    }
    if (!context.json()) {
        context.output().print("exported the sensor configuration of " + session.describe() + " to " + file + " (" +
                               std::to_string(bytes) + " bytes)\n");
        return;
    }
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    JsonObject answerDocument(allocator);
    answerDocument.add("camera", session.json(allocator)).add("file", file).add("bytes", std::optional<int64_t>(bytes));
    rapidjson::Value value = answerDocument.take();
    // Swap makes the built object the document's root; it was built with the document's allocator,
    // which its members keep using.
    static_cast<rapidjson::Value&>(document).Swap(value);
    context.output().printJson(document);
}

void Decode(Context& context, const std::string& dump, const std::string& json)
{
    CheckOutput(context, json, "decoded document");
    const bool answer = OutputPath::Resolve(json, context.output().answerDescriptor()) == OutputPath::Target::kAnswer;
    // The output checks run before CheckDump, so a --json run writing to - is a usage error even
    // when the dump would also be refused.
    CheckDump(dump);
    const LibraryOutput output(json, context.output().answerDescriptor());
    // deliver is never reached on failure, and the error carries kExitFailed with the library's
    // reason.
    if (KvDecodeSensorConfig(dump, output.path()) != 0)
        throw CommandError(kExitFailed, "cannot decode " + dump + (answer ? std::string() : " into " + json) +
                                            ": " + SensorSession::Because(LibraryReason::LastProblem()));
    // A text file ends with a line end, as every other document kavelo writes.
    std::string text = output.text();
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    output.deliver(text);
    // With standard output as the target, CheckOutput has already refused --json, so nothing else
    // is printed after the document.
    if (answer)
        return;
    if (!context.json()) {
        context.output().print("decoded " + dump + " into " + json + "\n");
        return;
    }
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    document.AddMember("dump", rapidjson::Value(dump.c_str(), allocator), allocator);
    document.AddMember("file", rapidjson::Value(json.c_str(), allocator), allocator);
    context.output().printJson(document);
}

}  // namespace

void AddSensorConfigCommands(CLI::App& app, Context& context)
{
    Command* group = context.addCommand(app, "sensor-config",
                                         "Export a camera's sensor configuration as a dump, or decode a dump into JSON",
                                         {"kavelo sensor-config export -c 1 dro.bin", "kavelo sensor-config decode dro.bin -"},
                                         nullptr);
    group->details("These commands work on the maker's cameras only (another camera: status 4) and take -c "
                   "SELECTOR and --json.");
    // Exactly one of export or decode must follow sensor-config.
    group->require_subcommand(1);

    // The path is static because the callback reads the parsed value after this function has
    // returned.
    static std::string exportPath;
    Command* exporting = context.addCommand(
        *group, "export",
        "Write the registers that make up the camera's configuration (identity, capture profile, ISP controls, "
        "boot-data header, on-sensor profile, IMU block) into a dump file, or with - onto standard output",
        {"kavelo sensor-config export -c 1 dro.bin", "kavelo sensor-config export -c 1 - > dro.bin"},
        [&context] { Export(context, exportPath); });
    exporting->details("Writes the registers of the camera's configuration into a dump file (through the "
                       "library's guarded output open), or onto standard output.");
    exporting->add_option("FILE", exportPath, "The dump file to write, or - for standard output")->required();
    // Only export takes -c; decode never opens a camera.
    context.addCameraOption(*exporting);

    static std::string dumpPath;
    static std::string jsonPath;
    Command* decode = context.addCommand(
        *group, "decode",
        "Decode a dump of sensor-config export into a camera-profile JSON document (no camera needed); an existing "
        "JSON file is replaced only when the decoding succeeds",
        {"kavelo sensor-config decode dro.bin dro.json", "kavelo sensor-config decode dro.bin -"},
        [&context] { Decode(context, dumpPath, jsonPath); });
    decode->details("Decodes a dump into a camera-profile JSON document; needs no camera. A missing DUMP, a "
                    "folder or a file larger than 1319 bytes is refused (status 4); the JSON file is replaced "
                    "only when the decoding succeeds. The document ends with a line end.");
    decode->add_option("DUMP", dumpPath, "The dump to read (at most 1319 bytes)")->required();
    decode->add_option("JSON", jsonPath, "The JSON file to write, or - for standard output")->required();
}

}  // namespace kavelo
