#include "commands/IntrinsicsCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/CommandError.h"
#include "output/Decimal.h"
#include "InputFile.h"
#include "camera/IntrinsicsJson.h"
#include "output/JsonObject.h"
#include "output/Output.h"
#include "KaveloSDK.h"
#include "kavelo-base/KvBaseFiles.h"
#include "Names.h"
#include "firmware/Progress.h"
#include "program/Question.h"
#include "camera/SensorSession.h"
#include "firmware/ImageSha256.h"
#include "firmware/ProgramModeGuard.h"
#include "program/Signals.h"
#include "firmware/WriteRecord.h"
#include "firmware/SleepInhibitor.h"
#include "firmware/StableSelector.h"
#include "firmware/WriteSignalGuard.h"

namespace kavelo {

namespace {

// About how long a calibration section takes through the MCU's boot loader, for the time left
// before the write reports progress.
constexpr int kWriteSeconds = 10;

std::string IntrinsicsText(const KvIntrinsics& in)
{
    std::string coefficients;
    for (const float c : in.coeffs)
        coefficients += (coefficients.empty() ? "" : " ") + Decimal::Text(c);
    return "size:             " + std::to_string(in.w) + " x " + std::to_string(in.h) + "\n" +
           "focal length:     " + Decimal::Text(in.fx) + " " + Decimal::Text(in.fy) + "\n" +
           "principal point:  " + Decimal::Text(in.cx) + " " + Decimal::Text(in.cy) + "\n" +
           "distortion model: " + Names::DistortionModel(in.model) + "\n" +
           "coefficients:     " + coefficients + " (k1 k2 k3 p1 p2)\n";
}

KvIntrinsics Read(SensorSession& session)
{
    KvIntrinsics intrinsics;
    if (KvGetIntrinsics(session.camera(), intrinsics) != 0)
        throw session.failure("read the intrinsics of " + session.describe());
    return intrinsics;
}

void PrintIntrinsics(Context& context, const SensorSession& session, const KvIntrinsics& intrinsics)
{
    if (!context.json()) {
        context.output().print(IntrinsicsText(intrinsics));
        return;
    }
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    document.AddMember("camera", session.json(allocator), allocator);
    document.AddMember("intrinsics", IntrinsicsJson(intrinsics, allocator), allocator);
    context.output().printJson(document);
}

// What became of a write, for its answer: the same keys whether it was done or failed.
struct WriteOutcome {
    bool written = false;                    // written (and, with `intrinsics`, read back)
    std::optional<std::string> history;      // the history's result of the write
    std::optional<KvIntrinsics> intrinsics;  // read back after the write
};

rapidjson::Document WriteDocument(const SensorSession& session, const std::string& file, const WriteOutcome& outcome,
                                  const CommandError* error)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    JsonObject answer(allocator);
    answer.add("camera", session.json(allocator))
        .add("file", file)
        .add("intrinsics", outcome.intrinsics ? IntrinsicsJson(*outcome.intrinsics, allocator)
                                              : rapidjson::Value(rapidjson::kNullType))
        .add("written", outcome.written)
        .add("history", outcome.history);
    if (error) {
        JsonObject failure(allocator);
        failure.add("exit", error->exitStatus()).add("message", std::string(error->what()));
        answer.add("error", failure.take());
    }
    rapidjson::Value object = answer.take();
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
        document.AddMember(it->name, it->value, allocator);
    return document;
}

// A write that started and failed: in --json mode its document, with the error, on the answer
// stream and the line on standard error; the error returned then carries the status alone.
CommandError Answered(Context& context, const SensorSession& session, const std::string& file,
                      const WriteOutcome& outcome, const CommandError& error)
{
    if (!context.json())
        return error;
    Output::Error(error.what());
    try {
        context.output().printJson(WriteDocument(session, file, outcome, &error));
    } catch (const CommandError&) {
        // The answer stream is gone: the line on standard error stands.
    }
    context.markAnswered();
    return CommandError(error.exitStatus(), "");
}

// The image read once, before any device is touched: the bytes written are these, whatever
// becomes of the file while the question waits. Refuses (kExitRefused) what cannot be read as one.
std::vector<uint8_t> ReadImage(const std::string& path)
{
    InputFile::Check(path);  // a missing image or a folder: "cannot read PATH: REASON"
    std::vector<uint8_t> image;
    std::string problem;
    KvImageFileReason reason = KvImageFileReason::None;
    if (!KvReadImageFile(path, KvLargestFirmwareImage(), image, reason, problem))
        throw CommandError(kExitRefused, "refused " + path + ": " + problem + "; nothing was written");
    return image;
}

// The camera's write lock, or the refusal that says what holds it and that nothing was written.
std::shared_ptr<void> LockForWrite(const SensorSession& session)
{
    KvWriteLockRefusal refusal;
    const std::shared_ptr<void> lock = KvLockCameraForWrite(session.camera(), refusal);
    if (lock)
        return lock;
    const std::string camera = "camera " + session.describe();
    if (!refusal.problem.empty())
        throw CommandError(kExitFailed, "refused to write the intrinsics: cannot lock " + camera + " for the write: " +
                                            refusal.problem + "; nothing was written");
    const std::string holder = refusal.holder.empty() ? "another process" : refusal.holder;
    const std::string held = refusal.inUse ? "is in use by " + holder +
                                                 (refusal.node.empty() ? "" : ", holding " + refusal.node + " open")
                                           : "is being written by " + holder;
    throw CommandError(kExitFailed, "refused to write the intrinsics: " + camera + " " + held +
                                        "; nothing was written: run the command again when it ends");
}

// "a TI", "an NXP".
std::string WithArticle(const std::string& kind)
{
    return (kind == "NXP" ? "an " : "a ") + kind;
}

// An image made for another kind of MCU than the board's is refused before anything is written or
// recorded: its loader would refuse it only once the board is in hand.
void RequireTheBoardsMcu(const SensorSession& session, const std::string& path, const std::vector<uint8_t>& image)
{
    KvFirmwareImageInfo info;
    KvCheckFirmwareImageData(image, info);
    KV_MCU_TYPE type = KV_MCU_UNKNOWN;
    if (info.mcu.empty() || KvGetMCUType(session.camera(), type) != 0)
        return;
    const std::string board = type == KV_MCU_TI ? "TI" : type == KV_MCU_NXP ? "NXP" : "";
    if (board.empty() || board == info.mcu)
        return;
    throw CommandError(kExitRefused, "refused " + path + ": it is an image for " + WithArticle(info.mcu) +
                                         " MCU, and camera " + session.describe() + " has " + WithArticle(board) +
                                         " MCU; nothing was written");
}

// `said` and the sentence `next`, one full stop between them.
std::string ThenSentence(const std::string& said, const std::string& next)
{
    const bool stopped = !said.empty() && (said.back() == '.' || said.back() == '!' || said.back() == '?');
    return said + (stopped ? " " : ". ") + next;
}

void Write(Context& context, const std::string& path, bool yes)
{
    const std::vector<uint8_t> image = ReadImage(path);
    if (!yes && !Question::TerminalPresent())
        throw CommandError(kExitUsage, "writing the intrinsics needs --yes when no terminal can ask; nothing was written");
    ProgramModeGuard::CheckSelector(context.options().camera);
    SensorSession session(context);
    const std::shared_ptr<void> lock = LockForWrite(session);
    RequireTheBoardsMcu(session, path, image);
    if (!yes && !Question::AskYesNo("Write the calibration section of " + path + " into camera " +
                                    session.describe() + "?"))
        throw CommandError(kExitRefused, "nothing was written (the answer was no)");
    HistoryWrite record = WriteRecord::Of(session.entry(), "intrinsics", "intrinsics",
                                          WriteRecord::ImageOf(path, image.size(), ImageSha256::Of(image)));
    FirmwareHistory::Start(record);
    WriteOutcome outcome;
    int result = 0;
    {
        // From here a signal does not cut the write halfway, nor sleep or shutdown: a section cut
        // short is left erased.
        const SleepInhibitor inhibitor("writing the calibration section to " + session.describe());
        WriteSignalGuard guard(kWriteSeconds);
        // From the mark on the status is the write's, also for a signal during the read-back.
        Signals::MarkWriteStarted();
        if (Signals::Interrupted()) {
            outcome.history = "not_written";
            FirmwareHistory::End(record, "not_written", "interrupted; nothing was written", std::nullopt);
            throw Answered(context, session, path, outcome,
                           CommandError(kExitInterrupted, "interrupted before the write; nothing was written"));
        }
        // Only the calibration section of the image is written: no byte count to show.
        Progress progress("writing the intrinsics", 0, context.json());
        const auto report = [&progress, &guard](int percent) {
            guard.update(percent);
            progress.update(percent);
        };
        result = KvWriteIntrinsicsFromBinaryDataWithProgress(session.camera(), image, report);
        progress.finish();
    }
    if (result == KV_UPGRADE_INVALID_FIRMWARE) {
        // Refused before anything reached the board (no calibration section, another MCU's
        // image): nothing to finish, and the same command would be refused again.
        const CommandError error =
            session.failure("write the calibration section of " + path + " into camera " + session.describe());
        const CommandError refusal(error.exitStatus(), ThenSentence(error.what(), "Nothing was written"));
        outcome.history = "not_written";
        FirmwareHistory::End(record, "not_written", refusal.what(), std::nullopt);
        throw Answered(context, session, path, outcome, refusal);
    }
    if (result != 0) {
        // The boot loader keeps the board until a write of the section ends: the same command
        // finishes it.
        const CommandError error =
            session.failure("write the calibration section of " + path + " into camera " + session.describe());
        const CommandError failure(error.exitStatus(),
                                   ThenSentence(error.what(), "The board stays in its boot loader until a write "
                                                              "ends: run the same command again (kavelo intrinsics "
                                                              "write " + StableSelector::Of(session.entry()) + " " +
                                                              path + " --yes)"));
        outcome.history = "failed";
        FirmwareHistory::End(record, "failed", failure.what(), std::nullopt);
        throw Answered(context, session, path, outcome, failure);
    }
    outcome.history = "written";
    FirmwareHistory::End(record, "written", "", std::nullopt);
    outcome.written = true;
    try {
        outcome.intrinsics = Read(session);
    } catch (const CommandError& error) {
        throw Answered(context, session, path, outcome,
                       CommandError(error.exitStatus(), "wrote the calibration section of " + path + ", but " +
                                                            error.what()));
    }
    if (context.json()) {
        context.output().printJson(WriteDocument(session, path, outcome, nullptr));
        return;
    }
    context.output().print("wrote the calibration section of " + path + " into camera " + session.describe() +
                           "; it reads back:\n" + IntrinsicsText(*outcome.intrinsics));
}

}  // namespace

void AddIntrinsicsCommands(CLI::App& app, Context& context)
{
    Command* intrinsics = context.addCommand(
        app, "intrinsics", "The lens calibration (intrinsics) of one of the maker's cameras",
        {"kavelo intrinsics show -c 1", "kavelo intrinsics write -c 1 calibrated.bin --yes"}, nullptr);
    intrinsics->details("These commands work on the maker's cameras only (another camera: status 4) and take -c "
                        "SELECTOR and --json.");
    intrinsics->require_subcommand(1);

    Command* show = context.addCommand(
        *intrinsics, "show", "Print the lens calibration the camera holds: image size, focal length, principal point "
                             "and distortion coefficients",
        {"kavelo intrinsics show -c 1", "kavelo intrinsics show -c 1 --json"}, [&context] {
            SensorSession session(context);
            PrintIntrinsics(context, session, Read(session));
        });
    show->details("The lens calibration the camera holds.");
    context.addCameraOption(*show);

    static std::string path;
    static bool yes = false;
    Command* write = context.addCommand(
        *intrinsics, "write",
        "Write the calibration section of a firmware image into the camera's MCU, holding the camera's write lock, "
        "and read the intrinsics back. Asks first on a terminal; needs --yes otherwise",
        {"kavelo intrinsics write -c 1 calibrated.bin", "kavelo intrinsics write -c 1 calibrated.bin --yes --json"},
        [&context] { Write(context, path, yes); });
    write->details("Writes the calibration section of a firmware image into the camera (the file read once, "
                   "before the question: those bytes are written), holding the camera's write lock (another "
                   "process writing it: status 1, \"... is being written by ...\"; another process using it: "
                   "status 1, \"refused to write the intrinsics: camera ... is in use by PROGRAM (pid N), "
                   "holding /dev/video1 open; nothing was written\"), with progress on standard error, and "
                   "reads the intrinsics back. Asks on a terminal; needs --yes otherwise (status 2, nothing "
                   "written). An image without a calibration section, or for another MCU, is status 1 with the "
                   "library's reason, nothing written (recorded as \"not_written\", nothing for a second run to "
                   "finish). With --json a write that fails once started answers with the keys of one done "
                   "(\"written\", \"history\") and \"error\".");
    write->add_option("FILE", path, "The firmware image whose calibration section is written")->required();
    write->add_flag("-y,--yes", yes, "Write without asking");
    context.addCameraOption(*write);
}

}  // namespace kavelo
