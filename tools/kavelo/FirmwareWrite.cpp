/*
 * Carries out one firmware write described by a WritePlan, with the same steps for every road. Run
 * prints the plan on standard error and stops there on a dry run. Otherwise it asks, or takes
 * --yes, and writes through the plan's own write function under a WriteShield with progress. It
 * then reads the version back through readBack and compares it with expected. Every failure leaves
 * as a CommandError, and the answer is either a line of text or one JSON document that Answer
 * builds from the plan, the choice and the outcome.
 */
#include "FirmwareWrite.h"

#include <unistd.h>

#include <chrono>

#include "CommandError.h"
#include "JsonObject.h"
#include "Output.h"
#include "PrintableText.h"
#include "Progress.h"
#include "Question.h"
#include "Signals.h"
#include "WriteShield.h"

namespace kavelo {

namespace {

// A version the road could not read shows as "not known" rather than as an empty field.
std::string Shown(const std::optional<std::string>& text)
{
    return text ? *text : "not known";
}

// What is about to change, on standard error.
std::string PlanText(const WritePlan& plan)
{
    std::string text = "device:   " + plan.device + "\n";
    text += "road:     " + plan.roadText + "\n";
    if (plan.target)
        text += "target:   " + *plan.target + "\n";
    text += "now:      " + plan.what + " " + Shown(plan.versionNow) + "\n";
    if (plan.image) {
        text += "image:    " + plan.image->path() + ", " + plan.what + " " + Shown(plan.expected) + ", " +
                std::to_string(plan.writeSize) + " bytes to write\n";
        // The bytes written are these, read once: the sum a user compares with the published one.
        text += "sha256:   " + plan.image->sha256() + "\n";
    }
    text += "time:     " + FirmwareWrite::Estimate(plan.estimateSeconds) + "\n";
    text += "locked:   " + plan.locked + "\n";
    return text;
}

// --yes skips the question entirely, so it works with no terminal; without it, a missing terminal
// is a usage error, not a refusal.
void Confirm(const WritePlan& plan, const WriteChoice& choice)
{
    if (choice.yes)
        return;
    if (!Question::TerminalPresent())
        throw CommandError(kExitUsage, "nothing was written: there is no terminal to ask on, so the write needs --yes");
    if (!Question::AskYesNo("Write " + plan.what + " to " + plan.device + "?"))
        throw CommandError(kExitRefused, "nothing was written (the answer was no)");
}

// Writes with progress under a shield; the library's result.
int Write(Context& context, const WritePlan& plan)
{
    // The shield is set up before the interrupt check, so a signal that lands before this point
    // ends the command with nothing written.
    WriteShield shield(plan.estimateSeconds);
    if (Signals::Interrupted())
        throw CommandError(kExitInterrupted, "interrupted before the write; nothing was written");
    // The bar is silent under --json or under any --quiet.
    Progress progress("writing " + plan.what, plan.writeSize, context.json() || context.options().quiet > 0);
    // Each percent the library reports goes to both the shield and the bar; the lambda holds
    // references to both, so it is only valid during plan.write below.
    const std::function<void(int)> report = [&progress, &shield](int percent) {
        shield.update(percent);
        progress.update(percent);
    };
    const int result = plan.write(report);
    progress.finish();
    return result;
}

// The JSON answer for a dry run (written false, version_after null, 0 seconds) and for a finished
// write alike. camera and image are null rather than left out when the plan has none, so the keys
// are always the same.
rapidjson::Document Answer(const WritePlan& plan, const WriteChoice& choice, bool written,
                           const std::optional<std::string>& versionAfter, double seconds)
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
        .add("version_before", plan.versionNow);
    if (plan.image)
        answer.add("image", plan.image->json(allocator));
    else
        answer.addNull("image");
    answer.add("version_after", versionAfter)
        .add("estimate_seconds", plan.estimateSeconds)
        .add("seconds", seconds)
        .add("dry_run", choice.dryRun)
        .add("written", written);
    // The built object's members are moved into the document, which is the root and owns the
    // allocator they were made with.
    rapidjson::Value object = answer.take();
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
        document.AddMember(it->name, it->value, allocator);
    return document;
}

}  // namespace

std::string FirmwareWrite::Estimate(int seconds)
{
    // Under two minutes the estimate is in seconds, at least 1: 0 reads "about 1 s" and 119 reads
    // "about 119 s".
    if (seconds < 120)
        return "about " + std::to_string(std::max(1, seconds)) + " s";
    // From two minutes on it rounds to the nearest minute: 150 s gives (150 + 30) / 60 = 3, "about
    // 3 min".
    return "about " + std::to_string((seconds + 30) / 60) + " min";
}

void FirmwareWrite::Run(Context& context, WritePlan& plan, const WriteChoice& choice)
{
    // The plan goes to standard error before anything else, so the answer stream keeps only the
    // answer and the user sees what will change before being asked.
    Output::ToStandardError(PlanText(plan));
    if (choice.dryRun) {
        if (context.json())
            context.output().printJson(Answer(plan, choice, false, std::nullopt, 0.0));
        else
            context.output().print("dry run: " + plan.what + " would be written to " + plan.device + "; nothing was written\n");
        return;
    }
    Confirm(plan, choice);
    // Only the write is timed; the question and the read-back fall outside it.
    const auto start = std::chrono::steady_clock::now();
    const int result = Write(context, plan);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A nonzero result comes from the library; the plan's failure function turns it into the line
    // that says what to do next.
    if (result != 0)
        throw CommandError(kExitFailed, plan.failure(result));
    // A road without readBack, or one whose read gives nothing, has no version after. A mismatch
    // is an error only when both the read-back and the expected version exist, even though the
    // write itself returned 0.
    std::optional<std::string> versionAfter = plan.readBack ? plan.readBack() : std::nullopt;
    if (versionAfter && plan.expected && *versionAfter != *plan.expected)
        throw CommandError(kExitFailed, plan.device + " reads " + plan.what + " " + *versionAfter +
                                            " back after the write of " + *plan.expected);
    if (context.json()) {
        context.output().printJson(Answer(plan, choice, true, versionAfter, seconds));
        return;
    }
    // doneText replaces the default line, but the read-back clause is still added after it.
    std::string text = plan.doneText.empty() ? "wrote " + plan.what + " to " + plan.device : plan.doneText;
    if (plan.readBack)
        text += versionAfter ? "; it reads back " + *versionAfter : "; its version could not be read back";
    context.output().print(text + "\n");
}

}  // namespace kavelo
