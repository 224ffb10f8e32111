/*
 * Registers the gmsl command and its margin subcommand, which measures the forward and reverse
 * margins of a maker camera's GMSL link over one or more iterations and prints their averages.
 * Margin opens the camera, refuses a camera that is not the maker's, and runs Measure under a
 * Progress reporter. It then averages the runs and prints them as text or JSON. Measure calls the
 * library once per iteration and checks Signals::Interrupted only between calls, so an interrupt
 * lets the measurement under way finish, after which Margin returns without printing a result.
 */
#include "commands/GmslCommands.h"

#include <memory>
#include <string>
#include <vector>

#include "common/CommandError.h"
#include "output/JsonObject.h"
#include "PrintableText.h"
#include "output/LibraryReason.h"
#include "program/NumberText.h"
#include "output/Output.h"
#include "firmware/Progress.h"
#include "program/Signals.h"

namespace kavelo {

namespace {

// One measurement: the library's averages of one iteration.
struct Margins {
    // Both fields start at zero, which Margin relies on when it sums runs into a
    // default-constructed Margins.
    int forward = 0;
    int reverse = 0;
};

// Joins one side of every run with single spaces and appends the unit. The member pointer chooses
// the side, so forward runs of 120 and 118 give "120 118 mV".
std::string Millivolts(const std::vector<Margins>& runs, int Margins::*side)
{
    std::string text;
    for (const Margins& run : runs)
        text += (text.empty() ? "" : " ") + std::to_string(run.*side);
    return text + " mV";
}

rapidjson::Document MarginJson(const CameraEntry& camera, const std::vector<Margins>& runs, const Margins& average)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    JsonObject identity(allocator);
    identity.add("index", camera.index).add("name", Printable(camera.name)).add("device_node", camera.deviceNode);
    rapidjson::Value list(rapidjson::kArrayType);
    for (const Margins& run : runs) {
        JsonObject entry(allocator);
        entry.add("forward_margin_mv", run.forward).add("reverse_margin_mv", run.reverse);
        list.PushBack(entry.take(), allocator);
    }
    document.AddMember("camera", identity.take(), allocator);
    document.AddMember("iterations", static_cast<int64_t>(runs.size()), allocator);
    document.AddMember("forward_margin_mv", average.forward, allocator);
    document.AddMember("reverse_margin_mv", average.reverse, allocator);
    document.AddMember("runs", list, allocator);
    return document;
}

std::string MarginText(const std::vector<Margins>& runs, const Margins& average)
{
    std::string text = "forward margin: " + std::to_string(average.forward) + " mV\n" +
                       "reverse margin: " + std::to_string(average.reverse) + " mV\n";
    // The per-run breakdown appears only with more than one run, since with one run it would only
    // repeat the average.
    if (runs.size() > 1)
        text += "iterations:     " + std::to_string(runs.size()) + " (forward " + Millivolts(runs, &Margins::forward) +
                ", reverse " + Millivolts(runs, &Margins::reverse) + ")\n";
    return text;
}

// Measures `iterations` times, one library call each, so that SIGINT or SIGTERM can end the test
// between two measurements: a measurement lowers the link's amplitudes and puts them back only at
// its end, so it always runs whole. Returns the measurements made.
std::vector<Margins> Measure(const CameraSession& session, int iterations, Progress& progress)
{
    std::vector<Margins> runs;
    bool told = false;
    // The interrupt check sits in the loop condition, so it is tested before each new measurement
    // and never stops one half done.
    for (int i = 0; i < iterations && !Signals::Interrupted(); ++i) {
        GMSLMarginResult result;
        auto report = [&progress, &told, i, iterations](int percent) {
            // Converts this iteration's percent into overall progress. With 3 iterations, the
            // second (i = 1) at 50% reports (100 + 50) / 3 = 50.
            progress.update((i * 100 + percent) / iterations);
            // told lives outside the loop, so the notice is printed at most once per Measure, even
            // if the callback keeps firing after the signal.
            if (Signals::Interrupted() && !told) {
                told = true;
                Output::Error("stopping once this measurement has ended: it puts the link's amplitudes back first");
            }
        };
        // Each call makes one measurement; report receives the library's percent for it.
        if (KvGMSLMarginAlgo(session.camera(), result, 1, report) != 0) {
            // The library's own reason is added in parentheses only when it gave one.
            const std::string problem = LibraryReason::LastProblem();
            throw CommandError(kExitFailed, "cannot measure the GMSL link of camera " +
                                                CameraCatalog::Describe(session.entry()) +
                                                (problem.empty() ? "" : " (the library: " + problem + ")"));
        }
        runs.push_back({result.forwardMargin, result.reverseMargin});
    }
    return runs;
}

void Margin(Context& context, int iterations)
{
    // The session is held by unique_ptr for the whole command, across the measurements and the
    // printing.
    const std::unique_ptr<CameraSession> session = context.openCamera();
    if (!session->entry().makerCamera)
        throw CommandError(kExitRefused, "camera " + CameraCatalog::Describe(session->entry()) +
                                             " is not one of the maker's cameras: it has no GMSL link to measure");
    std::vector<Margins> runs;
    {
        Progress progress("measuring the link margin", 0, context.json());
        runs = Measure(*session, iterations, progress);
    }
    // An interrupted run prints nothing, even when some measurements completed. Otherwise the loop
    // ran all iterations, and the option's bound of at least 1 keeps runs non-empty for the
    // division below.
    if (Signals::Interrupted())
        return;
    // As the library averages: the sums divided by the count, truncated toward zero.
    Margins sum;
    for (const Margins& run : runs) {
        sum.forward += run.forward;
        sum.reverse += run.reverse;
    }
    // Integer division truncates toward zero. For example, forward runs of -3 and -4 sum to -7,
    // and -7 / 2 gives -3.
    const Margins average{sum.forward / static_cast<int>(runs.size()), sum.reverse / static_cast<int>(runs.size())};
    if (context.json())
        context.output().printJson(MarginJson(session->entry(), runs, average));
    else
        context.output().print(MarginText(runs, average));
}

}  // namespace

void AddGmslCommands(CLI::App& app, Context& context)
{
    // The group itself has no action; require_subcommand(1) makes its parser demand exactly one
    // subcommand such as margin.
    CLI::App* gmsl = context.addCommand(app, "gmsl", "The GMSL2 link behind a maker camera",
                                        {"kavelo gmsl margin -c 1"}, {});
    gmsl->require_subcommand(1);
    // The shared_ptr keeps the parsed value alive after this function returns. The option writes
    // into it, and the callback reads it when the command runs.
    auto iterations = std::make_shared<int>(1);
    Command* margin = context.addCommand(
        *gmsl, "margin",
        "Measure the link's forward and reverse margins (about two minutes per iteration; progress on standard error)",
        {"kavelo gmsl margin -c 1", "kavelo gmsl margin --iterations 3 --json"},
        [&context, iterations] { Margin(context, *iterations); });
    margin->details("The forward and reverse margins (mV) of the GMSL2 link behind one of the maker's cameras, "
                    "averaged over N measurements (1 to 1000, default 1) of about two minutes each; progress on "
                    "standard error.  A signal lets the measurement under way end, so that the link's "
                    "amplitudes are put back, then ends with status 130.");
    // NumberText::Bound limits the accepted value to 1 through 1000, which also keeps the
    // average's divisor nonzero.
    NumberText::Bound(margin->add_option("--iterations", *iterations, "Measurements to average, 1 to 1000 (default 1)")
                          ->type_name("N"),
                      1, 1000);
    context.addCameraOption(*margin);
}

}  // namespace kavelo
