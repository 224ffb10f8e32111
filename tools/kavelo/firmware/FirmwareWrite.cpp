#include "firmware/FirmwareWrite.h"

#include <unistd.h>

#include <chrono>

#include "common/CommandError.h"
#include "firmware/FirmwareVersion.h"
#include "output/JsonObject.h"
#include "output/LibraryReason.h"
#include "output/Output.h"
#include "PrintableText.h"
#include "firmware/Progress.h"
#include "program/Question.h"
#include "program/Signals.h"
#include "firmware/WriteRecord.h"
#include "firmware/SleepInhibitor.h"
#include "firmware/WriteSignalGuard.h"

namespace kavelo {

namespace {

// The words of the answer's "verified".
constexpr const char* kVerifiedContents = "contents";
constexpr const char* kVerifiedVersion = "version";
constexpr const char* kVerifiedNothing = "nothing the device reports";

std::string Shown(const std::optional<std::string>& text)
{
    return text ? *text : "not known";
}

// How the image stands to what the device holds: none when there is nothing to compare (an
// image without a version, a device in recovery). A header layout older or newer than the
// device's decides before the versions do.
std::optional<FirmwareVersion::Order> OrderOf(const WritePlan& plan)
{
    if (!plan.expected)
        return std::nullopt;
    if (plan.layoutNow && plan.layoutImage && *plan.layoutNow != *plan.layoutImage)
        return *plan.layoutImage < *plan.layoutNow ? FirmwareVersion::Order::Older : FirmwareVersion::Order::Newer;
    return FirmwareVersion::Compare(plan.versionNow, plan.expected);
}

// "upgrade", "reinstall", "downgrade", or none.
std::optional<std::string> ChangeKey(const std::optional<FirmwareVersion::Order>& order)
{
    if (!order)
        return std::nullopt;
    switch (*order) {
    case FirmwareVersion::Order::Older: return std::string("downgrade");
    case FirmwareVersion::Order::Same: return std::string("reinstall");
    case FirmwareVersion::Order::Unknown: return std::string("unknown");
    default: return std::string("upgrade");
    }
}

// The plan's line on versions; empty when the image carries none. `reinstalled` says whether an
// image of the device's own version is written (--allow-reinstall, or a write that did not end).
std::string ChangeText(const WritePlan& plan, const std::optional<FirmwareVersion::Order>& order,
                       bool reinstalled = true)
{
    if (!plan.expected)
        return "";
    if (!order)
        return "the version now is not known (a device in recovery): written without comparing";
    const bool layout = plan.layoutNow && plan.layoutImage && *plan.layoutNow != *plan.layoutImage;
    switch (*order) {
    case FirmwareVersion::Order::Older:
        return layout ? "older: downgrade (boot-data header layout " + std::to_string(*plan.layoutImage) +
                            ", the device's is " + std::to_string(*plan.layoutNow) + ")"
                      : "older: downgrade";
    case FirmwareVersion::Order::Same:
        return reinstalled ? "same version: reinstall" : "same version: not written (--allow-reinstall writes it)";
    case FirmwareVersion::Order::Unknown: return "not comparable: the image's version is no version number";
    default: return "newer: upgrade";
    }
}

// What is about to change, on standard error.
std::string PlanText(const WritePlan& plan, const std::optional<FirmwareVersion::Order>& order, bool reinstalled)
{
    std::string text = "device:   " + plan.device + "\n";
    text += "road:     " + plan.roadText + "\n";
    if (plan.target)
        text += "target:   " + *plan.target + "\n";
    text += "now:      " + (plan.nowText.empty() ? plan.what + " " + Shown(plan.versionNow) : plan.nowText) + "\n";
    if (plan.image) {
        text += "image:    " + plan.image->path() + ", " + plan.what + " " + Shown(plan.expected) + ", " +
                std::to_string(plan.writeSize) + " bytes to write\n";
        // The bytes written are these, read once: the sum a user compares with the published one.
        text += "sha256:   " + plan.image->sha256() + "\n";
    }
    if (!plan.willText.empty())
        text += "will be:  " + plan.willText + "\n";
    const std::string change = ChangeText(plan, order, reinstalled);
    if (!change.empty())
        text += "change:   " + change + "\n";
    for (const std::string& note : plan.notes)
        text += "note:     " + note + "\n";
    text += "time:     " + FirmwareWrite::Estimate(plan.estimateSeconds) + "\n";
    text += "locked:   " + plan.locked + "\n";
    return text;
}

// Refuses an older image, unless allowed; true when the image is the device's own version and
// is not to be written again.
bool AlreadyThere(const WritePlan& plan, const WriteChoice& choice, const std::optional<FirmwareVersion::Order>& order)
{
    if (!order)
        return false;
    const bool mayBeOlder = *order == FirmwareVersion::Order::Older || *order == FirmwareVersion::Order::Unknown;
    if (mayBeOlder && !choice.allowOlder) {
        const std::string what = plan.image ? plan.image->path() : plan.what;
        throw CommandError(kExitRefused, "refused " + what + ": " + ChangeText(plan, order) + " from " +
                                             Shown(plan.versionNow) + " to " + Shown(plan.expected) +
                                             "; nothing was written (--allow-older writes it)");
    }
    return *order == FirmwareVersion::Order::Same && !choice.allowReinstall;
}

void Confirm(const WritePlan& plan, const WriteChoice& choice)
{
    if (choice.yes)
        return;
    if (!Question::TerminalPresent())
        throw CommandError(kExitUsage, "nothing was written: there is no terminal to ask on, so the write needs --yes");
    if (!Question::AskYesNo("Write " + plan.what + " to " + plan.device + "?"))
        throw CommandError(kExitRefused, "nothing was written (the answer was no)");
}

// Writes with progress; the library's result. From the call of the write on, the command's
// status is the write's.
// `problem` receives the library's reason for a failed write.
int Write(Context& context, const WritePlan& plan, WriteSignalGuard& guard, std::string& problem)
{
    // Marked first, then looked at: a signal before the mark interrupts (nothing written), one
    // after it is the write's.
    Signals::MarkWriteStarted();
    if (Signals::Interrupted())
        throw CommandError(kExitInterrupted, "interrupted before the write; nothing was written");
    Progress progress("writing " + plan.what, plan.writeSize, context.json() || context.options().quiet > 0);
    const std::function<void(int)> report = [&progress, &guard](int percent) {
        guard.update(percent);
        progress.update(percent);
    };
    const int result = plan.write(report);
    problem = LibraryReason::LastProblem();
    progress.finish();
    return result;
}

// What became of a planned write, for its answer.
struct Outcome {
    bool written = false;                      // written and checked
    std::optional<std::string> readBack;       // what the device reads back after the write
    std::optional<std::string> verified;       // one of kVerified...; none unless written
    std::optional<std::string> history;        // the history's result of the write; none when not recorded
    std::optional<std::string> skipped;        // why nothing was written, on a status of 0
    double seconds = 0.0;
};

rapidjson::Document OutcomeJson(const WritePlan& plan, const WriteChoice& choice,
                                const std::optional<FirmwareVersion::Order>& order, const Outcome& outcome,
                                const CommandError* error)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    JsonObject answer(allocator);
    if (plan.camera) {
        JsonObject camera(allocator);
        camera.add("index", plan.camera->index)
            .add("name", Printable(plan.camera->name))
            .add("device_node", plan.camera->deviceNode);
        answer.add("camera", camera.take());
    } else {
        answer.addNull("camera");
    }
    answer.add("device", plan.device)
        .add("what", plan.what)
        .add("road", plan.road)
        .add("road_description", plan.roadText)
        .add("locked", plan.locked)
        .add("target", plan.target)
        .add("version_before", plan.versionNow)
        .add("change", ChangeKey(order));
    if (plan.image)
        answer.add("image", plan.image->json(allocator));
    else
        answer.addNull("image");
    answer.add("version_after", outcome.readBack)
        .add("verified", outcome.verified)
        .add("estimate_seconds", plan.estimateSeconds)
        .add("seconds", outcome.seconds)
        .add("dry_run", choice.dryRun)
        .add("written", outcome.written)
        .add("history", outcome.history)
        .add("skipped", outcome.skipped);
    // Only a command that fails carries `error`, as every failure document of kavelo does.
    if (error) {
        JsonObject failure(allocator);
        failure.add("exit", error->exitStatus()).add("message", std::string(error->what()));
        answer.add("error", failure.take());
    }
    if (Signals::WriteSignals() > 0)
        answer.add("signals", Signals::WriteSignals());
    rapidjson::Value object = answer.take();
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
        document.AddMember(it->name, it->value, allocator);
    return document;
}

// Reads back what the road can into `outcome` and compares it; throws kExitFailed when it differs.
void Verify(const WritePlan& plan, Outcome& outcome)
{
    outcome.readBack = plan.readBack ? plan.readBack() : std::nullopt;
    const std::optional<std::string> must = plan.readBackMust ? plan.readBackMust : plan.expected;
    if (outcome.readBack && must && !FirmwareVersion::SameVersion(*outcome.readBack, *must))
        throw CommandError(kExitFailed, plan.device + " reads " + plan.readBackName + plan.what + " " +
                                            *outcome.readBack + " back after the write of " + *must);
    if (plan.contentsCompared)
        outcome.verified = kVerifiedContents;
    else if (outcome.readBack && must)
        outcome.verified = kVerifiedVersion;
    else
        outcome.verified = kVerifiedNothing;
}

// "; the EEPROM holds what was written; it reads back 24.08.01.00", or what stands for it.
std::string VerifiedText(const WritePlan& plan, const Outcome& outcome)
{
    std::string text;
    if (plan.contentsCompared && !plan.contentsText.empty())
        text += "; " + plan.contentsText;
    if (plan.readBack)
        text += outcome.readBack ? "; it reads back " + plan.readBackName + *outcome.readBack
                                 : "; its " + (plan.readBackName.empty() ? std::string("version ") : plan.readBackName) +
                                       "could not be read back";
    if (*outcome.verified == kVerifiedNothing && !plan.readBack)
        text += "; the device reports nothing to compare";
    return text;
}

// The write's end in the history, and in the answer's `history`.
void End(WriteRecord& record, Outcome& outcome, const std::string& result, const std::string& message)
{
    outcome.history = result;
    record.end(result, message, result == "written" ? outcome.readBack : std::nullopt);
}

// Write() with its end recorded when it does not come to a result (a signal before it started).
int RecordedWrite(Context& context, const WritePlan& plan, WriteSignalGuard& guard, WriteRecord& record,
                  Outcome& outcome, std::string& problem)
{
    try {
        return Write(context, plan, guard, problem);
    } catch (const CommandError& error) {
        End(record, outcome, "not_written", error.what());
        throw;
    }
}

// The write's result and its check, recorded as its end; throws kExitFailed for a failure. `problem`
// is the library's reason for a refusal.
void RecordedVerify(const WritePlan& plan, int result, WriteRecord& record, Outcome& outcome,
                    const std::string& problem)
{
    if (result != 0 && result == plan.refusedBeforeWrite) {
        std::string reason = LibraryReason::Of(problem);
        while (!reason.empty() && (reason.back() == '.' || reason.back() == ' '))
            reason.pop_back();
        const std::string line = "the write of " + plan.what + " to " + plan.device + " was refused before " +
                                 "anything reached it (" + std::to_string(result) + "): " + reason +
                                 "; nothing was written";
        End(record, outcome, "not_written", line);
        throw CommandError(kExitFailed, line);
    }
    if (result != 0) {
        const std::string line = plan.failure(result);
        End(record, outcome, "failed", line);
        throw CommandError(kExitFailed, line);
    }
    try {
        Verify(plan, outcome);
    } catch (const CommandError& error) {
        outcome.verified.reset();
        End(record, outcome, "failed", error.what());
        throw;
    }
    outcome.written = true;
    End(record, outcome, "written", "");
}

// In --json mode a command that ends without a write, once the plan is made, answers with the
// plan's document and the error in it: the line goes to standard error here, and the error
// returned carries the status alone. Otherwise the error as it is.
CommandError Answered(Context& context, const WritePlan& plan, const WriteChoice& choice,
                      const std::optional<FirmwareVersion::Order>& order, const Outcome& outcome,
                      const CommandError& error)
{
    if (!context.json() || std::string(error.what()).empty())
        return error;
    Output::Error(error.what());
    try {
        context.output().printJson(OutcomeJson(plan, choice, order, outcome, &error));
    } catch (const CommandError&) {
        // The answer stream is gone: the line on standard error stands.
    }
    context.markAnswered();
    return CommandError(error.exitStatus(), "");
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::string FirmwareWrite::Estimate(int seconds)
{
    if (seconds < 120)
        return "about " + std::to_string(std::max(1, seconds)) + " s";
    return "about " + std::to_string((seconds + 30) / 60) + " min";
}

void FirmwareWrite::Run(Context& context, WritePlan& plan, const WriteChoice& choice)
{
    const std::optional<FirmwareVersion::Order> order = OrderOf(plan);
    WriteRecord record(plan);
    const bool same = order && *order == FirmwareVersion::Order::Same;
    Output::ToStandardError(PlanText(plan, order, !same || choice.allowReinstall || record.finishes()) +
                            record.planText());
    Outcome outcome;
    try {
        if (AlreadyThere(plan, choice, order) && !record.finishes()) {
            outcome.skipped = "already at " + *plan.versionNow;
            if (context.json())
                context.output().printJson(OutcomeJson(plan, choice, order, outcome, nullptr));
            else
                context.output().print("the " + plan.what + " of " + plan.device + " is already at " +
                                       *plan.versionNow + "; nothing was written (--allow-reinstall writes it again)\n");
            context.markAnswered();
            return;
        }
        if (choice.dryRun) {
            outcome.skipped = "dry run";
            if (context.json())
                context.output().printJson(OutcomeJson(plan, choice, order, outcome, nullptr));
            else
                context.output().print("dry run: " + plan.what + " would be written to " + plan.device +
                                       "; nothing was written\n");
            context.markAnswered();
            return;
        }
        Confirm(plan, choice);
    } catch (const CommandError& error) {
        throw Answered(context, plan, choice, order, outcome, error);
    }
    // Sleep and shutdown wait for the write, its check and its answer.
    const SleepInhibitor inhibitor("writing " + plan.what + " to " + plan.device + " by " + plan.roadText);
    // The guard stays over the write, its check and its answer: a signal in any of them is
    // counted, and the status stays the write's.
    WriteSignalGuard guard(plan.estimateSeconds);
    const auto start = std::chrono::steady_clock::now();
    try {
        record.start();
        std::string problem;
        const int result = RecordedWrite(context, plan, guard, record, outcome, problem);
        outcome.seconds = SecondsSince(start);
        RecordedVerify(plan, result, record, outcome, problem);
    } catch (const CommandError& error) {
        outcome.seconds = SecondsSince(start);
        throw Answered(context, plan, choice, order, outcome, error);
    }
    if (context.json()) {
        context.output().printJson(OutcomeJson(plan, choice, order, outcome, nullptr));
        return;
    }
    const std::string text = plan.doneText.empty() ? "wrote " + plan.what + " to " + plan.device : plan.doneText;
    const std::string whereNow = plan.whereNow ? plan.whereNow() : "";
    context.output().print(text + VerifiedText(plan, outcome) + "\n" + (whereNow.empty() ? "" : whereNow + "\n"));
}

}  // namespace kavelo
