/*
 * Registers the `profile` command tree and runs its five commands. show, flag and reset act on the
 * profile the camera keeps: each opens a SensorSession, calls the library, reads the flag back
 * through ReadFlag, and prints either text or a JSON document started by FlagJson. load and
 * activate go through Apply. Apply reads and checks the file in ReadProfile before the camera is
 * opened, hands the raw text to the library, and then activates the requested parts in order. The
 * command-line values are bound to function-local statics, and the callbacks read them only once
 * parsing has filled them.
 */
#include "commands/ProfileCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "common/CommandError.h"
#include "Descriptor.h"
#include "InputFile.h"
#include "program/CommandTree.h"
#include "output/JsonObject.h"
#include "KaveloSDK.h"
#include "camera/ProfileFlag.h"
#include "camera/SensorSession.h"

namespace kavelo {

namespace {

// A camera profile names a format and a few dozen settings in a few KiB.
constexpr off_t kLargestProfile = 1024 * 1024;

// The text of a profile file. Refuses (kExitRefused) a missing file, a folder, a file larger than
// 1 MiB, and a text that is no JSON object, before the camera is touched.
std::string ReadProfile(const std::string& path)
{
    // When the open fails, file.get() is negative, so the `||` skips fstat and errno still holds
    // the open's error for the message.
    const Descriptor file(InputFile::Open(path));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0)
        throw CommandError(kExitRefused, "cannot read " + path + ": " + std::strerror(errno));
    // Standard input ("-") may be a pipe: its length shows only once it is read.
    if (!S_ISREG(status.st_mode) && path != "-")
        throw CommandError(kExitRefused, "cannot read " + path + ": not a regular file");
    // The size is passed as text so that one message serves two cases: the exact size fstat gives
    // for a regular file, and the "more than" case found only by reading a pipe.
    const auto tooLong = [&path](const std::string& bytes) {
        return CommandError(kExitRefused, "refused " + path + ": it is " + bytes + " bytes; a camera profile is at most 1 MiB");
    };
    // Only a regular file has a meaningful st_size. A 2 MiB file is refused here before any byte
    // is read. A pipe is measured by the read loop below.
    if (S_ISREG(status.st_mode) && status.st_size > kLargestProfile)
        throw tooLong(std::to_string(status.st_size));
    // The buffer is one byte longer than the limit. If that extra byte fills, the input is proved
    // too long without reading the rest. Example: a pipe of 3 MiB stops at 1048577 bytes, and
    // 1048577 > 1048576 is refused.
    std::string text(static_cast<size_t>(kLargestProfile) + 1, '\0');
    size_t done = 0;
    // Short reads, which are normal on pipes, keep the loop going until the buffer is full or read
    // returns 0 at end of input.
    while (done < text.size()) {
        const ssize_t n = ::read(file.get(), &text[done], text.size() - done);
        // A read interrupted by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR)
            continue;
        // A read error after the file was opened and accepted is a failure (kExitFailed), not a
        // refusal.
        if (n < 0)
            throw CommandError(kExitFailed, "cannot read " + path + ": " + std::strerror(errno));
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    // `done` can pass the limit only when the buffer filled up to its extra byte.
    if (done > static_cast<size_t>(kLargestProfile))
        throw tooLong("more than " + std::to_string(kLargestProfile));
    // Drops the unused NUL padding, so both the parser and the library see only the bytes that
    // were read.
    text.resize(done);
    rapidjson::Document document;
    // The length-taking Parse reads exactly `done` bytes rather than stopping at a NUL.
    document.Parse(text.c_str(), text.size());
    if (document.HasParseError())
        throw CommandError(kExitRefused, "refused " + path + ": no JSON document (" +
                                             rapidjson::GetParseError_En(document.GetParseError()) + " at byte " +
                                             std::to_string(document.GetErrorOffset()) + ")");
    // An array or a bare number is valid JSON, so the object check is separate. The parsed
    // document only vets the input; the unparsed text is what is returned.
    if (!document.IsObject())
        throw CommandError(kExitRefused, "refused " + path + ": a camera profile is a JSON object");
    return text;
}

// A non-zero library return becomes the session's failure. The mask keeps the low byte of the
// enum, so Flag compares against, and ProfileFlag names, a value from 0 to 255.
int ReadFlag(SensorSession& session)
{
    KV_OSP_PROFILE_FLAG flag = DISABLED;
    if (KvGetOSPProfileFlag(session.camera(), flag) != 0)
        throw session.failure("read the on-sensor profile's flag of " + session.describe());
    return static_cast<int>(flag) & 0xFF;
}

// Builds {camera, flag, flag_name} with the document's own allocator. The returned Document
// therefore owns every member, and Show can add "profile" with the same allocator.
rapidjson::Document FlagJson(const SensorSession& session, int flag)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    JsonObject answer(allocator);
    answer.add("camera", session.json(allocator)).add("flag", flag).add("flag_name", ProfileFlag::Name(flag));
    rapidjson::Value value = answer.take();
    // Document derives from Value. Swapping through the base reference makes the built object the
    // document's root without copying it.
    static_cast<rapidjson::Value&>(document).Swap(value);
    return document;
}

// "Section.Member: value" lines of a profile, in its order.
void Flatten(const rapidjson::Value& value, const std::string& prefix, std::string& text)
{
    // Each member name is appended to the prefix with a dot. The empty prefix at the top avoids a
    // leading dot. Example: {"Format":{"Width":1920}} gives "Format.Width: 1920".
    if (value.IsObject()) {
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it)
            Flatten(it->value, prefix.empty() ? it->name.GetString() : prefix + "." + it->name.GetString(), text);
        return;
    }
    // Int64 is tested before Uint64, so only integers above INT64_MAX take the unsigned branch.
    // Other numbers go through std::to_string, so 0.5 shows as "0.500000".
    std::string shown;
    if (value.IsString())
        shown = value.GetString();
    else if (value.IsInt64())
        shown = std::to_string(value.GetInt64());
    else if (value.IsUint64())
        shown = std::to_string(value.GetUint64());
    else if (value.IsBool())
        shown = value.GetBool() ? "true" : "false";
    else if (value.IsNumber())
        shown = std::to_string(value.GetDouble());
    else
        shown = "null";
    text += prefix + ": " + shown + "\n";
}

// Reads the flag first, then asks the library to render the stored profile as JSON text. Text that
// is not an object is kExitFailed rather than refused, because the library produced it, not the
// user.
void Show(Context& context)
{
    SensorSession session(context);
    const int flag = ReadFlag(session);
    std::string rendered;
    if (KvGetOSPProfileConfig(session.camera(), rendered) != 0)
        throw session.failure("read the on-sensor profile of " + session.describe());
    rapidjson::Document profile;
    profile.Parse(rendered.c_str(), rendered.size());
    if (profile.HasParseError() || !profile.IsObject())
        throw CommandError(kExitFailed, "the library rendered the on-sensor profile of " + session.describe() +
                                            " as no JSON object");
    // The text form is a "flag:" line followed by one "Section.Member: value" line per leaf, in
    // the profile's order.
    if (!context.json()) {
        std::string text = "flag: " + ProfileFlag::Describe(flag) + "\n";
        Flatten(profile, "", text);
        context.output().print(text);
        return;
    }
    rapidjson::Document document = FlagJson(session, flag);
    auto& answerAllocator = document.GetAllocator();
    // This Value constructor deep-copies `profile` into the answer's allocator. `profile` owns its
    // own memory and is destroyed when Show returns.
    document.AddMember("profile", rapidjson::Value(profile, answerAllocator), answerAllocator);
    context.output().printJson(document);
}

// `value` is none when no VALUE was given: the flag is read only.
void Flag(Context& context, const std::optional<std::string>& value)
{
    // The VALUE word is parsed before the SensorSession is opened, so the camera is never touched
    // for a bad word.
    const std::optional<KV_OSP_PROFILE_FLAG> wanted =
        value ? std::optional<KV_OSP_PROFILE_FLAG>(ProfileFlag::Parse(*value)) : std::nullopt;
    SensorSession session(context);
    if (wanted) {
        if (KvSetOSPProfileFlag(session.camera(), *wanted) != 0)
            throw session.failure("set the on-sensor profile's flag of " + session.describe() + " to " +
                                  ProfileFlag::Describe(*wanted));
    }
    // The flag is read back in both cases: after a write, and when only reading.
    const int flag = ReadFlag(session);
    // A successful set that reads back differently still fails. Example: writing enabled_and_save
    // (2) and reading 1 is kExitFailed.
    if (wanted && flag != static_cast<int>(*wanted))
        throw CommandError(kExitFailed, "the on-sensor profile's flag of " + session.describe() + " reads " +
                                            ProfileFlag::Describe(flag) + " after " + ProfileFlag::Describe(*wanted) +
                                            " was written");
    if (context.json())
        context.output().printJson(FlagJson(session, flag));
    else
        context.output().print("flag: " + ProfileFlag::Describe(flag) + "\n");
}

// Resets the stored profile through the library, then reads the flag so the output shows its state
// after the reset.
void Reset(Context& context)
{
    SensorSession session(context);
    if (KvResetOSPProfileConfig(session.camera()) != 0)
        throw session.failure("reset the on-sensor profile of " + session.describe());
    const int flag = ReadFlag(session);
    if (context.json())
        context.output().printJson(FlagJson(session, flag));
    else
        context.output().print("reset the on-sensor profile of " + session.describe() +
                               " to the image defaults; flag: " + ProfileFlag::Describe(flag) + "\n");
}

// The parts of a camera profile a command applies, in the order it applies them.
enum class Part { ImageProcessing, Streaming };

// Any part other than Streaming is named "image-processing".
const char* PartName(Part part)
{
    return part == Part::Streaming ? "streaming" : "image-processing";
}

// ReadProfile runs before the SensorSession is opened, so a bad file is refused without touching
// the camera. If the library rejects the loaded text, that is also a refusal, with the session's
// last problem as the reason. The parts are then activated in vector order, and activation stops
// at the first one that fails.
void Apply(Context& context, const std::string& path, const std::vector<Part>& parts)
{
    const std::string text = ReadProfile(path);
    SensorSession session(context);
    if (KvLoadProfileConfig(session.camera(), text) != 0) {
        const std::string problem = session.lastProblem();
        throw CommandError(kExitRefused, "refused " + path + ": it is no camera profile (" +
                                             SensorSession::Because(problem) + ")");
    }
    std::vector<std::string> applied;
    for (const Part part : parts) {
        const int result = part == Part::Streaming ? KvActivateProfileStreaming(session.camera())
                                                   : KvActivateProfileImageProcessing(session.camera());
        if (result != 0) {
            std::string what = "apply the " + std::string(PartName(part)) + " part of " + path + " to " +
                               session.describe();
            // Callers pass at most two parts, so when a later part fails, the only part applied
            // before it is the front.
            if (!applied.empty())
                what += " (applied before it: " + applied.front() + ")";
            throw session.failure(what);
        }
        applied.push_back(PartName(part));
    }
    if (!context.json()) {
        std::string names;
        // Joins the applied parts with " and ", e.g. "applied image-processing and streaming of
        // p.json to …".
        for (const std::string& name : applied)
            names += (names.empty() ? "" : " and ") + name;
        context.output().print("applied " + names + " of " + path + " to " + session.describe() + "\n");
        return;
    }
    // The JSON answer is {camera, file, applied}, with the parts listed in the order they were
    // applied.
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    for (const std::string& name : applied)
        list.PushBack(rapidjson::Value(name.c_str(), allocator), allocator);
    document.AddMember("camera", session.json(allocator), allocator);
    document.AddMember("file", rapidjson::Value(path.c_str(), allocator), allocator);
    document.AddMember("applied", list, allocator);
    context.output().printJson(document);
}

}  // namespace

// The `profile` node requires exactly one subcommand. Each leaf gets the camera option, and its
// callback captures the context by reference. The static option targets outlive this call, because
// CLI11 writes into the bound variables when it parses later.
void AddProfileCommands(CLI::App& app, Context& context)
{
    Command* profile = context.addCommand(
        app, "profile",
        "The on-sensor profile of one of the maker's cameras (the start-up settings it keeps), and camera-profile "
        "files applied to it",
        {"kavelo profile show -c 1", "kavelo profile flag -c 1 enabled"}, nullptr);
    profile->details("These commands work on the maker's cameras only (another camera: status 4) and take -c "
                     "SELECTOR and --json.");
    profile->require_subcommand(1);

    Command* show = context.addCommand(*profile, "show", "Print the on-sensor profile and its flag",
                                        {"kavelo profile show -c 1", "kavelo profile show -c 1 --json"},
                                        [&context] { Show(context); });
    show->details("The on-sensor profile the camera keeps, and its flag.");
    context.addCameraOption(*show);

    // CLI11 keeps a reference to the bound string, so it must live beyond this function.
    static std::string loadPath;
    Command* load = context.addCommand(
        *profile, "load",
        "Check a camera-profile file against the library's schema and apply it: its image settings, then its "
        "format. Nothing is written when the file is no camera profile",
        {"kavelo profile load -c 1 profile.json"},
        [&context] { Apply(context, loadPath, {Part::ImageProcessing, Part::Streaming}); });
    load->details("Checks a camera-profile file against the library's schema and applies its image settings, "
                  "then its format.");
    load->add_option("FILE", loadPath, "The camera-profile file (JSON, at most 1 MiB), or - for standard input")->required();
    context.addCameraOption(*load);

    static std::string part;
    static std::string activatePath;
    Command* activate = context.addCommand(
        *profile, "activate",
        "Apply one part of a camera-profile file: streaming (the format it names) or image-processing (the UVC or "
        "ISP settings its ControlMode chooses). kavelo keeps no profile between runs, so the file is given here",
        {"kavelo profile activate -c 1 streaming profile.json", "kavelo profile activate -c 1 image-processing profile.json"},
        [&context] {
            // CLI::IsMember admits only two words, so any word other than "streaming" here is
            // "image-processing".
            Apply(context, activatePath, {part == "streaming" ? Part::Streaming : Part::ImageProcessing});
        });
    activate->details("Applies one part of a camera-profile file. A file that is missing, larger than 1 MiB or "
                      "no camera profile is refused before the camera is touched (status 4).");
    activate->add_option("PART", part, "streaming or image-processing")
        ->required()
        ->check(CLI::IsMember({"streaming", "image-processing"}));
    activate->add_option("FILE", activatePath, "The camera-profile file (JSON, at most 1 MiB), or - for standard input")->required();
    context.addCameraOption(*activate);

    static std::string flagValue;
    // The option pointer lets the callback ask whether VALUE was given at all. A count of zero
    // means the command only reads the flag.
    static CLI::Option* flagOption = nullptr;
    Command* flag = context.addCommand(
        *profile, "flag",
        "Print the on-sensor profile's flag, or set it and read it back: disabled (0), enabled (1) or "
        "enabled_and_save (2)",
        {"kavelo profile flag -c 1", "kavelo profile flag -c 1 enabled_and_save", "kavelo profile flag -c 1 0 --json"},
        [&context] { Flag(context, flagOption->count() > 0 ? std::optional<std::string>(flagValue) : std::nullopt); });
    flag->details("Prints the flag, or sets it and reads it back: disabled (0), enabled (1) or enabled_and_save "
                  "(2).  Another word is status 2, another number status 4.");
    flagOption = flag->add_option("VALUE", flagValue, "The flag to set, by name or number")
                     ->type_name("FLAG")
                     ->check(CommandTree::Offered({"disabled", "enabled", "enabled_and_save"}));
    context.addCameraOption(*flag);

    // `reset` has no options of its own beyond the camera selector.
    Command* reset = context.addCommand(
        *profile, "reset", "Write the ISP's default image settings, then enable and save the on-sensor profile",
        {"kavelo profile reset -c 1"}, [&context] { Reset(context); });
    reset->details("Writes the ISP's default image settings, then enables and saves the on-sensor profile.");
    context.addCameraOption(*reset);
}

}  // namespace kavelo
