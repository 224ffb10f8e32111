#include "commands/IntrinsicsCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "program/CommandError.h"
#include "output/Decimal.h"
#include "output/InputFile.h"
#include "camera/IntrinsicsJson.h"
#include "output/JsonObject.h"
#include "KaveloSDK.h"
#include "camera/Names.h"
#include "firmware/Progress.h"
#include "program/Question.h"
#include "camera/SensorSession.h"
#include "firmware/ImageSha256.h"
#include "firmware/ProgramModeGuard.h"
#include "program/Signals.h"
#include "firmware/WriteRecord.h"
#include "firmware/SleepInhibitor.h"
#include "firmware/WriteShield.h"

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
    session.clear();
    KvIntrinsics intrinsics;
    if (KvGetIntrinsics(session.camera(), intrinsics) != 0)
        throw session.failure("read the intrinsics of " + session.describe());
    return intrinsics;
}

void Answer(Context& context, const SensorSession& session, const KvIntrinsics& intrinsics, const std::string& file)
{
    if (!context.json()) {
        context.output().print((file.empty() ? "" : "wrote the calibration section of " + file + " into " +
                                                        session.describe() + "; it reads back:\n") +
                               IntrinsicsText(intrinsics));
        return;
    }
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    document.AddMember("camera", session.json(allocator), allocator);
    if (!file.empty())
        document.AddMember("file", rapidjson::Value(file.c_str(), allocator), allocator);
    document.AddMember("intrinsics", IntrinsicsJson(intrinsics, allocator), allocator);
    context.output().printJson(document);
}

// The image read once, before any device is touched: the bytes written are these, whatever
// becomes of the file while the question waits. Refuses (kExitRefused) what cannot be read as one.
std::vector<uint8_t> ReadImage(const std::string& path)
{
    InputFile::Check(path);  // a missing image or a folder: "cannot read PATH: REASON"
    std::vector<uint8_t> image;
    std::string problem;
    if (KvReadFirmwareImageFile(path, image, problem) != 0)
        throw CommandError(kExitRefused, "refused " + path + ": " + problem + "; nothing written");
    return image;
}

void Write(Context& context, const std::string& path, bool yes)
{
    const std::vector<uint8_t> image = ReadImage(path);
    if (!yes && !Question::TerminalPresent())
        throw CommandError(kExitUsage, "writing the intrinsics needs --yes when no terminal can ask; nothing written");
    ProgramModeGuard::CheckSelector(context.options().camera);
    SensorSession session(context);
    KvWriteLockRefusal refusal;
    session.clear();
    const std::shared_ptr<void> lock = KvLockCameraForWrite(session.camera(), refusal);
    if (!lock && !refusal.problem.empty())
        throw CommandError(kExitFailed, "cannot lock " + session.describe() + " for the write: " + refusal.problem +
                                            "; nothing written");
    if (!lock)
        throw CommandError(kExitFailed, session.describe() + (refusal.inUse ? " is in use by " : " is being written by ") +
                                            (refusal.holder.empty() ? "another process" : refusal.holder) +
                                            "; nothing written: run the command again when it ends");
    if (!yes && !Question::AskYesNo("Write the calibration section of " + path + " into " + session.describe() + "?"))
        throw CommandError(kExitRefused, "not confirmed; nothing written");
    session.clear();
    HistoryWrite record = WriteRecord::Of(session.entry(), "intrinsics", "intrinsics",
                                          WriteRecord::ImageOf(path, image.size(), ImageSha256::Of(image)));
    FirmwareHistory::Start(record);
    int result = 0;
    {
        // From here a signal does not cut the write halfway, nor sleep or shutdown: a section cut
        // short is left erased.
        const SleepInhibitor inhibitor("writing the calibration section to " + session.describe());
        WriteShield shield(kWriteSeconds);
        // From the mark on the status is the write's, also for a signal during the read-back.
        Signals::MarkWriteStarted();
        if (Signals::Interrupted()) {
            FirmwareHistory::End(record, "not_written", "interrupted; nothing written", std::nullopt);
            throw CommandError(kExitInterrupted, "interrupted; nothing written");
        }
        // Only the calibration section of the image is written: no byte count to show.
        Progress progress("writing the intrinsics", 0, context.json());
        const auto report = [&progress, &shield](int percent) {
            shield.update(percent);
            progress.update(percent);
        };
        result = KvWriteIntrinsicsFromBinaryDataWithProgress(session.camera(), image, report);
        progress.finish();
    }
    if (result != 0) {
        // The boot loader keeps the board until a write of the section ends: the same command
        // finishes it.
        const CommandError error =
            session.failure("write the calibration section of " + path + " into " + session.describe());
        const CommandError failure(error.exitStatus(),
                                   std::string(error.what()) +
                                       ". The board stays in its boot loader until a write ends: run the "
                                       "same command again (kavelo intrinsics write -c " +
                                       session.entry().deviceNode + " " + path + " --yes)");
        FirmwareHistory::End(record, "failed", failure.what(), std::nullopt);
        throw failure;
    }
    FirmwareHistory::End(record, "written", "", std::nullopt);
    KvIntrinsics written;
    try {
        written = Read(session);
    } catch (const CommandError& error) {
        throw CommandError(error.exitStatus(), "wrote the calibration section of " + path + ", but " + error.what());
    }
    Answer(context, session, written, path);
}

}  // namespace

void AddIntrinsicsCommands(CLI::App& app, Context& context)
{
    CLI::App* intrinsics = context.addCommand(
        app, "intrinsics", "The lens calibration (intrinsics) of one of the maker's cameras",
        {"kavelo intrinsics show -c 1", "kavelo intrinsics write -c 1 calibrated.bin --yes"}, nullptr);
    intrinsics->require_subcommand(1);

    CLI::App* show = context.addCommand(
        *intrinsics, "show", "Print the lens calibration the camera holds: image size, focal length, principal point "
                             "and distortion coefficients",
        {"kavelo intrinsics show -c 1", "kavelo intrinsics show -c 1 --json"}, [&context] {
            SensorSession session(context);
            Answer(context, session, Read(session), "");
        });
    context.addCameraOption(*show);

    static std::string path;
    static bool yes = false;
    CLI::App* write = context.addCommand(
        *intrinsics, "write",
        "Write the calibration section of a firmware image into the camera's MCU, holding the camera's write lock, "
        "and read the intrinsics back. Asks first on a terminal; needs --yes otherwise",
        {"kavelo intrinsics write -c 1 calibrated.bin", "kavelo intrinsics write -c 1 calibrated.bin --yes --json"},
        [&context] { Write(context, path, yes); });
    write->add_option("FILE", path, "The firmware image whose calibration section is written")->required();
    write->add_flag("-y,--yes", yes, "Write without asking");
    context.addCameraOption(*write);
}

}  // namespace kavelo
