/*
 * Runs the capture command: it checks the options against each other and against the number of
 * cameras before any camera is touched, then opens the cameras and prepares one CameraCapture per
 * camera, which owns that camera's session and its FrameFiles and has its format already set. With
 * --trigger a TriggerModes object sets the cameras' modes first, and with --sync a SetMeeting is
 * shared by every capture to group their frames into sets. One camera runs in the calling thread
 * through CaptureOne; several run in threads of their own through CaptureSeveral, with file names
 * and tallies guarded by a mutex. Both end by printing a text or JSON summary. AddCaptureCommands
 * registers the options, and its parse callback turns the raw "Given" fields into the optional
 * fields the rest of the code reads.
 */
#include "commands/CaptureCommands.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/CameraCapture.h"
#include "camera/CameraStatusBoard.h"
#include "capture/CaptureOptions.h"
#include "capture/CaptureStats.h"
#include "capture/CaptureStatusLine.h"
#include "common/CommandError.h"
#include "camera/FormatChoice.h"
#include "capture/FrameFiles.h"
#include "capture/FrameRecords.h"
#include "output/LibraryReason.h"
#include "output/JsonObject.h"
#include "output/OutputPath.h"
#include "PrintableText.h"
#include "Names.h"
#include "program/NumberText.h"
#include "capture/PictureFile.h"
#include "capture/Reconnect.h"
#include "capture/SetMeeting.h"
#include "capture/SyncTolerance.h"
#include "capture/TriggerModes.h"
#include "capture/VideoOptions.h"
#include "program/Signals.h"

namespace kavelo {

namespace {

// The most frames -n, --every and --skip take, and the longest --duration (a year), in seconds.
constexpr int64_t kMostFrames = 4294967295;
// 31536000 is 365 × 86400, a year of seconds; it bounds --duration, --segment and --reconnect
// alike.
constexpr double kMostSeconds = 31536000;
// The smallest and largest --max-size, in MB (10^6 bytes): a kilobyte, a terabyte.
constexpr double kLeastMegabytes = 0.001;
// 0.001 MB is 1000 bytes and 1000000 MB is 10^12 bytes, matching the help text of --max-size.
constexpr double kMostMegabytes = 1000000;

// Formats `value` with exactly `digits` decimals, e.g. Fixed(12.3456, 2) gives "12.35"; snprintf
// cuts the text to the 63 characters the buffer holds.
std::string Fixed(double value, int digits)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", digits, value);
    return text;
}

// Builds the text summary of one camera, a line per figure; the corrupted, skipped,
// dropped-by-kavelo, reconnection and interval parts appear only when they have something to say.
// SummaryJson tells the same figures under JSON keys.
std::string SummaryText(const CaptureTally& tally, const FrameFiles& files)
{
    // `frames` is what was received and `kept` what went to files, so e.g. 100 frames with --every
    // 10 read "frames:  100 (10 kept)".
    std::string text = "frames:  " + std::to_string(tally.frames) + " (" + std::to_string(tally.kept) + " kept";
    if (tally.corrupted != 0)
        text += ", " + std::to_string(tally.corrupted) + " corrupted skipped";
    text += ")\n";
    if (tally.skipped != 0)
        text += "skipped: " + std::to_string(tally.skipped) + " at the start\n";
    // The camera's own drop count is optional: without frame sequence numbers it reads "unknown"
    // rather than 0.
    text += "seconds: " + Fixed(tally.seconds(), 3) + "\nfps:     " + Fixed(tally.fps(), 2) +
            "\ndropped: " + (tally.dropped ? std::to_string(*tally.dropped) : std::string("unknown")) +
            "\nbytes:   " + std::to_string(files.bytes()) + "\n";
    // Only frames refused by a full encoder queue count here; the camera's drops are the line
    // above.
    if (files.droppedByKavelo() != 0)
        text += "dropped by kavelo: " + std::to_string(files.droppedByKavelo()) +
                " (the encoders' queue was full; --jobs, a faster format or --every keep up)\n";
    // One line per gap, in the order the tally holds them, naming the device node the camera came
    // back on.
    for (const CaptureTally::Reconnection& gap : tally.reconnections)
        text += "reconnected: after frame " + std::to_string(gap.afterFrames) + ", " + Fixed(gap.seconds, 3) +
                " s without the camera, back as " + gap.deviceNode + "\n";
    // gaps() is empty when there are too few arrival times for an interval; the whole interval
    // line is then left out.
    if (const auto gaps = tally.stats.gaps())
        text += "interval: min " + Fixed(gaps->minMs, 3) + " ms, median " + Fixed(gaps->medianMs, 3) + " ms, max " +
                Fixed(gaps->maxMs, 3) + " ms\n";
    return text;
}

// To the microsecond: finer figures are noise of the arrival times.
double Milliseconds(double value)
{
    // Rounds to three decimals of a millisecond, e.g. 33.3336 ms becomes 33.334.
    return std::round(value * 1000.0) / 1000.0;
}

// The "frame_interval_ms" object of the JSON summary, or JSON null when the tally has no gaps, as
// the text summary then omits its line.
rapidjson::Value IntervalJson(const CaptureTally& tally, rapidjson::Document::AllocatorType& allocator)
{
    const auto gaps = tally.stats.gaps();
    if (!gaps)
        return rapidjson::Value(rapidjson::kNullType);
    JsonObject interval(allocator);
    interval.add("min", Milliseconds(gaps->minMs))
        .add("median", Milliseconds(gaps->medianMs))
        .add("max", Milliseconds(gaps->maxMs));
    // take() hands over the built object; `interval` is not used afterwards.
    return interval.take();
}

// The "reconnections" array, one object per gap in tally order; an empty array when the camera
// never came back from a loss.
rapidjson::Value ReconnectionsJson(const CaptureTally& tally, rapidjson::Document::AllocatorType& allocator)
{
    rapidjson::Value list(rapidjson::kArrayType);
    for (const CaptureTally::Reconnection& gap : tally.reconnections) {
        JsonObject one(allocator);
        // Gap seconds are rounded with Milliseconds, so to the microsecond like the interval
        // figures.
        one.add("after_frames", static_cast<int64_t>(gap.afterFrames))
            .add("gap_seconds", Milliseconds(gap.seconds))
            .add("device_node", gap.deviceNode);
        // Every element is allocated with the caller's allocator so it can live inside that
        // caller's document.
        list.PushBack(one.take(), allocator);
    }
    return list;
}

// Builds one camera's JSON summary: camera identity, chosen format, output kind and pattern, the
// files named in order, then the same counts SummaryText prints. SeveralJson copies one of these
// per camera and adds "error" to it.
rapidjson::Document SummaryJson(const CameraEntry& camera, size_t formatIndex, const KvFormat& format,
                                const FrameFiles& files, const CaptureTally& tally, bool interrupted)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    JsonObject identity(allocator);
    // The name goes through Printable before it enters the document.
    identity.add("index", camera.index).add("name", Printable(camera.name)).add("device_node", camera.deviceNode);
    JsonObject chosen(allocator);
    // The format's index is the one in the camera's own format list, as FormatChoice chose it.
    chosen.add("index", static_cast<int64_t>(formatIndex))
        .add("fourcc", Names::ImageFormat(format.format))
        .add("width", static_cast<int64_t>(format.width))
        .add("height", static_cast<int64_t>(format.height))
        .add("frame_rate", static_cast<int64_t>(format.framerate));
    JsonObject output(allocator);
    output.add("kind", FrameFiles::KindName(files.kind()))
        .add("pattern", files.pattern().empty() ? std::optional<std::string>() : files.pattern());
    rapidjson::Value paths(rapidjson::kArrayType);
    // The paths come from tally.files, filled by the written-file callbacks, so they are listed in
    // the order they were named.
    for (const std::string& path : tally.files)
        paths.PushBack(rapidjson::Value(path.c_str(), allocator), allocator);
    JsonObject summary(allocator);
    summary.add("camera", identity.take())
        .add("format", chosen.take())
        .add("output", output.take())
        .add("files", std::move(paths))
        .add("frames", static_cast<int64_t>(tally.frames))
        .add("kept_frames", static_cast<int64_t>(tally.kept))
        .add("corrupted_frames", static_cast<int64_t>(tally.corrupted))
        .add("skipped_frames", static_cast<int64_t>(tally.skipped))
        .add("seconds", tally.seconds())
        .add("fps", tally.fps())
        .add("dropped_frames",
             tally.dropped ? std::optional<int64_t>(static_cast<int64_t>(*tally.dropped)) : std::nullopt)
        .add("bytes", static_cast<int64_t>(files.bytes()))
        .add("dropped_by_kavelo", static_cast<int64_t>(files.droppedByKavelo()))
        .add("interrupted", interrupted)
        .add("frame_interval_ms", IntervalJson(tally, allocator))
        .add("reconnections", ReconnectionsJson(tally, allocator));
    // The fields were built in a separate value; swapping it into the document root makes the
    // document hold them without copying, and all were allocated with the document's own
    // allocator.
    rapidjson::Value value = summary.take();
    static_cast<rapidjson::Value&>(document).Swap(value);
    return document;
}

// The output pattern of camera `index`: each "{camera}" becomes its index.
std::string PatternFor(std::string pattern, int index)
{
    // Each search resumes after the number just inserted, so the digits are never rescanned;
    // "cam{camera}-{camera}.ppm" with index 12 gives "cam12-12.ppm". A pattern without the field,
    // or empty, comes back unchanged.
    static const std::string kField = "{camera}";
    const std::string number = std::to_string(index);
    for (size_t at = pattern.find(kField); at != std::string::npos; at = pattern.find(kField, at + number.size()))
        pattern.replace(at, kField.size(), number);
    return pattern;
}

// Refuses what cannot be done with `cameras` cameras, before any is touched.
void CheckCameraCount(const CaptureOptions& options, size_t cameras)
{
    // The --format count is checked against the cameras first, whatever the output.
    VideoOptions::CheckFormatCount(options.formats, cameras);
    // One camera, or no -o at all (frames only counted), needs no per-camera file names.
    if (cameras < 2 || options.output.empty())
        return;
    // Standard output is a single stream, so it cannot hold several cameras' frames.
    if (options.output == "-")
        throw CommandError(kExitUsage, "-o - has room for the frames of one camera: with several cameras give a file "
                                       "pattern with {camera}");
    // Without {camera} every camera would write to the same names.
    if (options.output.find("{camera}") == std::string::npos)
        throw CommandError(kExitUsage, "with several cameras the output pattern needs {camera} (the camera's index), "
                                       "so that each camera writes files of its own: \"" + options.output + "\"");
}

// Refuses what --sync and --trigger cannot go with, before any camera is touched.
void CheckSync(const CaptureOptions& options, size_t cameras, FrameFiles::Kind kind)
{
    // The conflict with --reconnect is checked first, with or without several cameras; when both
    // --sync and --trigger are given the message names --sync.
    if (options.reconnect && (options.sync || options.trigger))
        throw CommandError(kExitUsage, std::string(options.sync ? "--sync" : "--trigger") +
                                           " goes without --reconnect: a camera taken back is opened anew, "
                                           "apart from the run's grouping and trigger modes");
    // Without --sync only the --reconnect check above applies to --trigger.
    if (!options.sync)
        return;
    // `cameras` counts the -c given, at least 1, so a lone camera is refused here.
    if (cameras < 2)
        throw CommandError(kExitUsage, "--sync groups the frames of several cameras into sets: name two or more "
                                       "with -c");
    const std::string& output = options.output;
    // Any video output is refused, whether picked by the extension (.mkv, .mp4) or by --codec,
    // --container, --segment or --max-size.
    if (kind == FrameFiles::Kind::kMkv || kind == FrameFiles::Kind::kMp4 || !options.codec.empty() ||
        !options.container.empty() || options.segment || options.maxSize)
        throw CommandError(kExitUsage, "--sync writes each set's frames as pictures or raw files named by the "
                                       "set's number; a video file holds the frames of one camera by their "
                                       "times, not sets: capture without --sync and pair the frames by the "
                                       "monotonic_ns of --metadata");
    // An empty output is allowed: sets are then grouped and counted without files. A non-empty one
    // needs # for the set's number.
    if (!output.empty() && output.find('#') == std::string::npos)
        throw CommandError(kExitUsage, "with --sync the output pattern needs # (the set's number) and {camera}: "
                                       "'set-#-{camera}.png'");
}

// --max-size in bytes (MB of 10^6 bytes).
std::optional<uint64_t> MaxBytes(const CaptureOptions& options)
{
    // No --max-size gives no limit.
    if (!options.maxSize)
        return std::nullopt;
    // MB are 10^6 bytes, rounded to the nearest byte: 1.5 gives 1500000 and the smallest, 0.001,
    // gives 1000.
    return static_cast<uint64_t>(std::llround(*options.maxSize * 1e6));
}

// Opens the files of a camera and sets the camera's format.
// The interval a camera streams at, in ns: the entry's exact one when it was asked for, else one
// of its whole frames per second; none when the camera tells no rate.
std::optional<int64_t> IntervalNs(const CameraFormat& chosen)
{
    // An exact interval asked for (not a range) with a non-zero denominator is used as is: 2/25 s
    // gives 1000000000 × 2 / 25 = 80000000 ns (12.5 fps); integer division drops any remainder.
    if (chosen.interval && !chosen.interval->range && chosen.interval->interval.denominator != 0)
        return static_cast<int64_t>(1000000000LL * chosen.interval->interval.numerator /
                                    chosen.interval->interval.denominator);
    // A zero whole rate means the camera tells none, which ToleranceOf refuses when --sync has no
    // tolerance given.
    if (chosen.format.framerate == 0)
        return std::nullopt;
    // The whole rate rounds the interval down: 30 fps gives 33333333 ns.
    return 1000000000LL / chosen.format.framerate;
}

// Prepares one camera: makes its FrameFiles from the pattern with the camera's index, chooses
// codec and --every, picks the format, lets the files adapt to it, sets the format on the camera,
// and hands the session and files to a new CameraCapture. `intervalNs` is filled for ToleranceOf.
// Any step can throw CommandError; the camera's format is set only after the files have accepted
// it.
std::unique_ptr<CameraCapture> Prepare(Context& context, const CaptureOptions& options,
                                       std::unique_ptr<CameraSession> session, const std::string& formatText,
                                       FrameRecords& records, std::atomic<bool>& stop, bool first,
                                       std::optional<int64_t>& intervalNs)
{
    // The files write through the answer descriptor, so "-" reaches the command's own standard
    // output.
    auto files = std::make_unique<FrameFiles>(PatternFor(options.output, session->entry().index),
                                              context.output().answerDescriptor(), options.pngLevel);
    files->chooseCodec(options.codec, options.encoder, options.container, options.segment, MaxBytes(options));
    files->keepEvery(options.every);
    // The format text is parsed again per camera, since each camera's list of formats can differ.
    const CameraFormat chosen = FormatChoice::OfCamera(*session, formatText, false);
    const size_t formatIndex = chosen.index;
    const KvFormat format = chosen.format;
    intervalNs = IntervalNs(chosen);
    // True when -n is positive and at most --every; adapt then gets whether the run is a single
    // kept frame, and only without --duration.
    const bool oneFrame = options.frames && *options.frames > 0 && *options.frames <= options.every;
    // encodeWith sets up the encoder workers and returns a note, e.g. when --jobs exceeds the
    // cores.
    const std::string jobsNote = files->encodeWith(options.jobs, options.quality);
    // Only the first camera prints the note, so several cameras do not repeat the same line.
    if (!jobsNote.empty() && first)
        Output::Error(jobsNote);
    // adapt fits the files to the camera's pixel format, size and rate; a non-empty note, such as
    // a picture saved raw, goes to standard error.
    const std::string note = files->adapt(format.format, format.width, format.height, oneFrame && !options.duration,
                                          static_cast<int>(format.framerate));
    if (!note.empty())
        Output::Error(note);
    // A rate asked for (25/2, 12.5) streams at exactly the entry's interval, even where the camera
    // also offers the whole rate the entry rounds to.
    const bool exactInterval = chosen.interval && !chosen.interval->range;
    const int set = exactInterval ? KvSetFormatInterval(session->camera(), format, chosen.interval->interval)
                                  : KvSetFormat(session->camera(), format);
    // A non-zero result of either setting call is a failure, explained by the library's last
    // reason.
    if (set != 0)
        throw CommandError(kExitFailed, "cannot set the format: " + LibraryReason::Last());
    // The session and files move into the capture; `session` and `files` are empty after this
    // line.
    return std::make_unique<CameraCapture>(std::move(session), formatIndex, format, options, std::move(files),
                                           records, stop);
}

// The status line's mode depends on --stats, on whether --json or -q should silence it, and on
// whether standard error is a terminal.
CaptureStatusLine::Mode StatusMode(const Context& context, const CaptureOptions& options)
{
    return CaptureStatusLine::Choose(options.stats, context.json() || context.options().quiet > 0,
                                     ::isatty(STDERR_FILENO) == 1);
}

// Runs a single camera in the calling thread and prints its summary. `answerTaken` means standard
// output carries something else (the --metadata lines or, as found here, the frames of -o -), so
// file names are not printed and the summary goes to standard error.
void CaptureOne(Context& context, const CaptureOptions& options, CameraCapture& capture, bool answerTaken)
{
    CaptureTally& tally = capture.tally();
    const FrameFiles& files = capture.files();
    // Frames written to standard output take the answer stream just as metadata lines there do.
    answerTaken = answerTaken || files.kind() == FrameFiles::Kind::kStdout;
    // File names are printed as text only when standard output is neither JSON nor taken by data.
    const bool textFiles = !context.json() && !answerTaken;
    CaptureStatusLine status(StatusMode(context, options));
    // run blocks until the camera ends; the first callback redraws the status line each period,
    // the second records and names each file once it is whole.
    capture.run([&status](const CaptureStats::Period& period, std::optional<uint64_t> dropped,
                          std::optional<CaptureStatusLine::Encoder> encoder) { status.show(period, dropped, encoder); },
                [&](const std::string& path) {
                    tally.files.push_back(path);
                    if (textFiles)
                        context.output().print(path + "\n");
                });
    // The status line is finished before any summary so the two do not mix on standard error.
    status.finish();
    if (answerTaken)
        Output::Error(SummaryText(tally, files).insert(0, "capture summary\n"));
    else if (context.json()) {  // also when a signal ended it: the files written are named
        // `interrupted` comes from the signal state at this moment, so a run stopped by Ctrl-C
        // says true.
        context.output().printJson(SummaryJson(capture.session().entry(), capture.formatIndex(), capture.format(),
                                               files, tally, Signals::Interrupted()));
        context.markAnswered();  // an interruption's status follows, not a second document
    }
    else if (!context.json())
        context.output().print(SummaryText(tally, files));
}

// Runs every camera in a thread of its own and waits for all of them, however they end.
void RunAll(const std::vector<std::unique_ptr<CameraCapture>>& captures, CameraStatusBoard& board,
            const std::function<void(size_t, const std::string&)>& wroteIn, std::atomic<bool>& stop)
{
    try {
        // `slot` is the camera's place in `captures` and on the board, copied into each callback
        // so every thread reports under its own line.
        for (size_t slot = 0; slot < captures.size(); ++slot)
            captures[slot]->start(
                [&board, slot](const CaptureStats::Period& period, std::optional<uint64_t> dropped,
                               std::optional<CaptureStatusLine::Encoder> encoder) {
                    // The board draws all cameras' figures; each thread calls it with its own
                    // slot.
                    board.show(slot, period, dropped, encoder);
                },
                                  [&wroteIn, slot](const std::string& path) { wroteIn(slot, path); });
    } catch (...) {
        // `stop` is the flag every capture shares, so setting it once reaches all threads.
        stop = true;
        for (const auto& capture : captures)
            capture->join();
        throw;
    }
    // Waits for every camera, however each ended; failures are read afterwards from each capture.
    for (const auto& capture : captures)
        capture->join();
}

// A camera's failure as the summaries tell it: "camera N NAME (DEVICE): reason".
std::string FailureText(const CameraCapture& capture)
{
    // Only for a capture whose failure() holds an error: it is dereferenced without a check.
    return "camera " + CameraCatalog::Describe(capture.session().entry()) + ": " + capture.failure()->what();
}

// --sync's figures: the sets, their spread, and each camera's frames no set took.
rapidjson::Value SetsJson(const SetMeeting& meeting, rapidjson::Document::AllocatorType& allocator)
{
    // Builds the "sets" object of the JSON summary from the meeting's figures.
    const FrameSets& sets = meeting.sets();
    rapidjson::Value spread(rapidjson::kNullType);
    // With no set there is no median spread, and "spread_ns" stays null; the maximum is read only
    // when the median exists.
    if (const auto median = sets.medianSpreadNs()) {
        JsonObject figures(allocator);
        figures.add("median", *median).add("max", *sets.maxSpreadNs());
        spread = figures.take();
    }
    rapidjson::Value cameras(rapidjson::kArrayType);
    // Slots follow the meeting's camera list, which Capture builds in the order of the captures,
    // so slot N is the N-th camera's count.
    for (size_t slot = 0; slot < meeting.cameras().size(); ++slot) {
        const FrameSets::Missed& missed = sets.missed(slot);
        JsonObject one(allocator);
        one.add("camera", meeting.cameras()[slot])
            .add("unmatched", static_cast<int64_t>(missed.unmatched))
            .add("before_first_set", static_cast<int64_t>(missed.beforeFirstSet))
            .add("after_last_set", static_cast<int64_t>(missed.afterLastSet));
        cameras.PushBack(one.take(), allocator);
    }
    // The tolerance is the one in use: the one given with --sync, or the one derived by
    // ToleranceOf.
    JsonObject figures(allocator);
    figures.add("tolerance_ns", sets.toleranceNs())
        .add("count", static_cast<int64_t>(sets.sets()))
        .add("spread_ns", std::move(spread))
        .add("cameras", std::move(cameras));
    return figures.take();
}

// The same in lines, after the cameras' blocks.
std::string SetsText(const SetMeeting& meeting)
{
    const FrameSets& sets = meeting.sets();
    // The number of sets and the tolerance head the lines; SyncTolerance::Text writes the times
    // with their unit.
    std::string text = "\nsets:    " + std::to_string(sets.sets()) + " (tolerance " +
                       SyncTolerance::Text(sets.toleranceNs()) + ")\nspread:  ";
    // Without any set the spread reads "none", where the JSON has null.
    if (const auto median = sets.medianSpreadNs())
        text += "median " + SyncTolerance::Text(*median) + ", max " + SyncTolerance::Text(*sets.maxSpreadNs()) + "\n";
    else
        text += "none\n";
    // One line per camera of the frames no set took, split by where they fell.
    for (size_t slot = 0; slot < meeting.cameras().size(); ++slot) {
        const FrameSets::Missed& missed = sets.missed(slot);
        text += "camera " + std::to_string(meeting.cameras()[slot]) + ": " + std::to_string(missed.unmatched) +
                " unmatched, " + std::to_string(missed.beforeFirstSet) + " before the first set, " +
                std::to_string(missed.afterLastSet) + " after the last\n";
    }
    return text;
}

// The summary document of several cameras: each camera's own document, in the order of -c, with
// "error" the failure that ended it (null for a camera that ended as asked); with --sync "sets"
// holds the grouping's figures.
rapidjson::Document SeveralJson(const std::vector<std::unique_ptr<CameraCapture>>& captures,
                                const SetMeeting* meeting)
{
    // Builds the several-camera document: a "cameras" array in the order of `captures`, then
    // "sets" with --sync, then "interrupted".
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    rapidjson::Value cameras(rapidjson::kArrayType);
    for (const auto& capture : captures) {
        // Each camera's own summary document is built as for one camera, then copied.
        const rapidjson::Document one = SummaryJson(capture->session().entry(), capture->formatIndex(),
                                                    capture->format(), capture->files(), capture->tally(),
                                                    Signals::Interrupted());
        // The copy constructor with the outer allocator copies deeply, needed because `one` and
        // its allocator go away at the end of the iteration.
        rapidjson::Value element(one, allocator);
        // null for a camera that ended as asked; an object with the exit status and message
        // otherwise.
        rapidjson::Value error(rapidjson::kNullType);
        if (const auto& failure = capture->failure()) {
            JsonObject reason(allocator);
            reason.add("exit", failure->exitStatus()).add("message", FailureText(*capture));
            error = reason.take();
        }
        // AddMember and PushBack move the values in, leaving `error` and `element` null; neither
        // is used again.
        element.AddMember("error", error, allocator);
        cameras.PushBack(element, allocator);
    }
    document.AddMember("cameras", std::move(cameras), allocator);
    // "sets" is present only with --sync, when a meeting exists.
    if (meeting)
        document.AddMember("sets", SetsJson(*meeting, allocator), allocator);
    // The same interrupted flag appears in each camera's element and at the top.
    document.AddMember("interrupted", Signals::Interrupted(), allocator);
    return document;
}

// One block for each camera, headed by the camera, a blank line between blocks; a camera that
// failed says why at the end of its block.
std::string SeveralText(const std::vector<std::unique_ptr<CameraCapture>>& captures, const SetMeeting* meeting)
{
    // Each camera gets a block: a blank line before every block but the first, the camera's
    // description, its summary, and an "error:" line when it failed.
    std::string text;
    for (const auto& capture : captures) {
        text += (text.empty() ? "" : "\n") + std::string("camera ") +
                CameraCatalog::Describe(capture->session().entry()) + "\n" +
                SummaryText(capture->tally(), capture->files());
        if (const auto& failure = capture->failure())
            text += std::string("error:   ") + failure->what() + "\n";
    }
    // The sets' lines come after all the cameras' blocks.
    if (meeting)
        text += SetsText(*meeting);
    return text;
}

// Runs several cameras at once and prints their summaries, then throws the first failure's status.
// Every camera's summary is printed before that failure ends the command.
void CaptureSeveral(Context& context, const CaptureOptions& options,
                    const std::vector<std::unique_ptr<CameraCapture>>& captures, std::atomic<bool>& stop,
                    bool answerTaken, const SetMeeting* meeting)
{
    // The camera indexes label the board's lines, in the order of `captures`.
    std::vector<int> indexes;
    for (const auto& capture : captures)
        indexes.push_back(capture->session().entry().index);
    CameraStatusBoard board(StatusMode(context, options), indexes);
    // Cameras name their files from their own threads; the lock keeps each tally's list and each
    // printed line whole.
    std::mutex printing;
    // As in CaptureOne, file names are printed only when standard output is plain text.
    const bool textFiles = !context.json() && !answerTaken;
    RunAll(captures, board, [&](size_t slot, const std::string& path) {
        const std::lock_guard<std::mutex> lock(printing);
        // Each camera's list is appended only under the lock, since all threads share this
        // callback.
        captures[slot]->tally().files.push_back(path);
        if (textFiles)
            context.output().print(path + "\n");
    }, stop);
    // The board is finished once every thread has ended, before any summary.
    board.finish();
    // The first camera that failed gives the status; every camera's summary comes first.
    const CameraCapture* failed = nullptr;
    for (const auto& capture : captures) {
        const auto& failure = capture->failure();
        // An empty message marks the answer's reader gone; the error is rethrown before any
        // summary is attempted.
        if (failure && *failure->what() == '\0')
            throw *failure;  // the answer's reader went away: nothing to say
        // `failed` keeps the earliest failed camera in -c order, not the first in time.
        if (failure && !failed)
            failed = capture.get();
    }
    if (context.json()) {
        // With --json the reason goes to standard error first, so the JSON on standard output
        // stays one document.
        if (failed)
            Output::Error(FailureText(*failed));
        context.output().printJson(SeveralJson(captures, meeting));
        context.markAnswered();  // an interruption's status follows, not a second document
        if (failed)
            throw CommandError(failed->failure()->exitStatus(), "");
    } else if (answerTaken) {
        // With standard output taken by data, the text summary goes to standard error under a
        // heading.
        Output::Error(SeveralText(captures, meeting).insert(0, "capture summary\n"));
    } else {
        context.output().print(SeveralText(captures, meeting));
    }
    // In text mode the failure's status ends the command with the camera named in the message.
    if (failed)
        throw CommandError(failed->failure()->exitStatus(), FailureText(*failed));
}

// The options with every name of the answer stream written "-" (OutputPath), and the folders of
// the files checked before any camera is opened.
CaptureOptions ResolveOutputs(Context& context, const CaptureOptions& given)
{
    // Normalizes -o and --metadata so any name of the answer stream reads "-", then checks their
    // folders before any camera opens.
    const int answerFd = context.output().answerDescriptor();
    CaptureOptions options = given;
    options.output = OutputPath::Normal(given.output, answerFd);
    // An empty --metadata name is left as it is, neither normalized nor checked.
    if (given.metadata && !given.metadata->empty())
        options.metadata = OutputPath::Normal(*given.metadata, answerFd);
    // The folder part up to the last '/'; with no '/' rfind gives npos and npos + 1 wraps to 0, so
    // the folder is empty.
    const std::string folder = options.output.substr(0, options.output.rfind('/') + 1);
    // A folder holding # or { changes per frame or camera, so it cannot be checked yet:
    // "out/cam{camera}/f-#.png" is skipped, "shots/f-#.png" is checked.
    if (!options.output.empty() && folder.find('#') == std::string::npos && folder.find('{') == std::string::npos)
        OutputPath::Check(options.output, answerFd);
    if (options.metadata && !options.metadata->empty())
        OutputPath::Check(*options.metadata, answerFd);
    return options;
}

// The tolerance --sync groups by: the one given, else half the longest of the cameras' intervals.
int64_t ToleranceOf(const CaptureOptions& options, const std::vector<std::unique_ptr<CameraCapture>>& captures,
                    const std::vector<std::optional<int64_t>>& intervals)
{
    // A tolerance given with --sync=TOLERANCE is taken as is.
    if (options.syncToleranceNs)
        return *options.syncToleranceNs;
    int64_t longest = 0;
    for (size_t slot = 0; slot < intervals.size(); ++slot) {
        // Every camera must tell its interval, since the slowest one sets the default.
        if (!intervals[slot])
            throw CommandError(kExitFailed, "camera " + CameraCatalog::Describe(captures[slot]->session().entry()) +
                                                " tells no frame rate of its format, of which --sync takes half "
                                                "the interval: give the tolerance, --sync=TOLERANCE");
        // The longest interval is the slowest camera: 30 fps (33333333 ns) and 15 fps (66666666
        // ns) give 66666666, and SyncTolerance::Default derives the tolerance from it.
        longest = std::max(longest, *intervals[slot]);
    }
    return SyncTolerance::Default(longest);
}

// Runs the capture command. Everything that can be refused without a camera is checked first:
// outputs, JSON conflicts, format texts, camera count, sync and codec. Only then are signals
// caught and the cameras opened, prepared one by one, and run.
void Capture(Context& context, const CaptureOptions& given)
{
    const CaptureOptions options = ResolveOutputs(context, given);
    // -o - and --json would both write to standard output.
    if (options.output == "-" && context.json())
        throw CommandError(kExitUsage, "-o - writes the frames to standard output: --json has no room there");
    // `metadata` is optional; an unset one never compares equal to "-".
    if (options.metadata == "-" && context.json())
        throw CommandError(kExitUsage, "--metadata - writes the records to standard output: --json has no room there");
    // The records file opens here, before any camera, so an unopenable --metadata fails first.
    FrameRecords records(options.metadata, context.output().answerDescriptor(), options.output);
    for (const std::string& format : options.formats)
        FormatChoice::Parse(format);  // a malformed text is refused before the camera is touched
    // No -c still captures one camera, the default one, so the count is never 0.
    const size_t cameraCount = std::max<size_t>(1, context.options().cameras.size());
    CheckCameraCount(options, cameraCount);
    {
        // A missing GStreamer element is refused before any camera is opened.
        FrameFiles probe(PatternFor(options.output, 0), context.output().answerDescriptor(), options.pngLevel);
        // CheckSync needs the output's kind, which the probe derives from the pattern.
        CheckSync(options, cameraCount, probe.kind());
        // chooseCodec refuses a missing GStreamer element or a bad codec combination here rather
        // than after the camera streams.
        probe.chooseCodec(options.codec, options.encoder, options.container, options.segment, MaxBytes(options));
    }
    Signals::CatchHangUp();  // a closed terminal ends the capture as Ctrl-C does
    // Cameras are opened only after every check above has passed.
    std::vector<std::unique_ptr<CameraSession>> sessions = context.openCameras();
    // `several` follows the sessions opened, which decides between threads and the calling thread.
    const bool several = sessions.size() > 1;
    // One stop flag for all cameras, handed to each capture and to RunAll.
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<CameraCapture>> captures;
    // Set before any format, put back after the captures end (before the cameras close).
    std::optional<TriggerModes> trigger;
    // All cameras' entries go in at once so a camera without a trigger mode is refused before any
    // mode is changed.
    if (options.trigger) {
        std::vector<CameraEntry> entries;
        for (const auto& session : sessions)
            entries.push_back(session->entry());
        trigger.emplace(std::move(entries), *options.trigger);
    }
    std::vector<std::optional<int64_t>> intervals(sessions.size());
    for (size_t slot = 0; slot < sessions.size(); ++slot) {
        // The entry is copied before the session moves into Prepare, so an error can still name
        // the camera.
        const CameraEntry entry = sessions[slot]->entry();
        try {
            // The n-th camera takes the n-th --format when one is given per camera; only slot 0
            // prints the jobs note.
            captures.push_back(Prepare(context, options, std::move(sessions[slot]), VideoOptions::FormatFor(options.formats, slot), records,
                                       stop, slot == 0, intervals[slot]));
        } catch (const CommandError& error) {
            // A single camera's error is passed on as it is; with several, the message is prefixed
            // with the camera.
            if (!several)
                throw;
            throw CommandError(error.exitStatus(), "camera " + CameraCatalog::Describe(entry) + ": " + error.what());
        }
    }
    std::unique_ptr<SetMeeting> meeting;
    if (options.sync) {
        std::vector<int> indexes;
        for (const auto& capture : captures)
            indexes.push_back(capture->session().entry().index);
        // The meeting takes the cameras' indexes, the tolerance, -n and --every, since with --sync
        // those count sets; ToleranceOf can throw before any camera streams.
        meeting = std::make_unique<SetMeeting>(indexes, ToleranceOf(options, captures, intervals), options.frames,
                                               options.every, records);
        for (size_t slot = 0; slot < captures.size(); ++slot)
            captures[slot]->meet(*meeting, slot);
    }
    // Metadata written to standard output takes the answer stream, so summaries go to standard
    // error.
    if (several)
        CaptureSeveral(context, options, captures, stop, records.toStandardOutput(), meeting.get());
    else
        CaptureOne(context, options, *captures.front(), records.toStandardOutput());
}

// The wait of --reconnect as given: none given is the default.
double ReconnectSeconds(const CLI::Option& option)
{
    // --reconnect takes an optional value: given bare or as "--reconnect=", the last result is
    // empty and the default wait applies.
    const std::vector<std::string>& given = option.results();
    if (given.empty() || given.back().empty())
        return Reconnect::kDefaultSeconds;
    // A value is parsed as seconds with a fraction, at most a year; the last one given wins.
    return NumberText::SecondsOf("--reconnect", given.back(), kMostSeconds);
}

}  // namespace

// Registers the capture command. The options live in a shared_ptr held by the run lambda and the
// parse callback, so they outlive this function; each option writes into a field of it, and the
// callback then turns the raw fields into the optionals Capture reads.
void AddCaptureCommands(CLI::App& app, Context& context)
{
    auto options = std::make_shared<CaptureOptions>();
    // The examples are shown in the command's help, in this order.
    Command* capture = context.addCommand(
        app, "capture", "Capture frames into files, or raw onto standard output",
        {"kavelo capture -c 0 -n 1 -o shot.png", "kavelo capture --format YUY2:640x480@30 -n 100 -o 'frame-#.ppm'",
         "kavelo capture --duration 5 --every 10 -o 'f-#.raw' --json",
         "kavelo capture -n 100 -o 'f-#.png' --metadata frames.jsonl",
         "kavelo capture -c 0 -c 1 --duration 10 -o 'cam{camera}-#.ppm'",
         "kavelo capture -c 0 -c 1 --sync -n 100 -o 'set-#-{camera}.png' --metadata sets.jsonl",
         "kavelo capture --format MJPG:1280x720@30 -n 0 --segment 60 -o 'clip-#.mkv'",
         "kavelo capture -n 0 -o - | ffplay -f rawvideo -pixel_format yuyv422 -video_size 640x480 -",
         "kavelo capture -n 0 -o - --codec h264 | gst-launch-1.0 fdsrc ! decodebin ! autovideosink"},
        [&context, options] { Capture(context, *options); });
    capture->details("Streams one camera and keeps its frames. Each file is named on standard output once it is "
                     "written whole and closed, then a summary follows: frames received and kept, seconds from "
                     "the first frame to the last, frames per second, frames the camera's sequence numbers show "
                     "as dropped, bytes written, and the shortest, median and longest time between two frames "
                     "received (by their arrival; left out with fewer than two frames).\n\n"
                     "While it runs, a status line on standard error, when that is a terminal, is redrawn each "
                     "second: frames received, frames per second over the last second, frames dropped "
                     "(\"unknown\" when the camera numbers no frames) and the megabytes (10^6 bytes) a second "
                     "received; while pictures are encoded, also the frames dropped by kavelo and the frames "
                     "the encoders are behind. -q and --json keep it away. Standard output never holds it.\n\n"
                     "SIGINT, SIGTERM or SIGHUP stops the stream after the frame being written and the frames "
                     "queued for the encoders, closes the camera, leaves every file already named whole, prints "
                     "the summary (with --json the document, with \"interrupted\": true and the files written) "
                     "and ends with status 130; a second signal ends it at once, taking back the frame being "
                     "written. A frame that does not fit (a full disk) is taken back: its file removed, or the "
                     "one file of frames (or standard output, when it is a file) cut back to its last whole "
                     "frame; the error says which, and the status is 1. When the reader of capture -o - goes "
                     "away the capture ends quietly (status 141).\n\n"
                     "-c given more than once captures several cameras at once, each streaming in a thread of "
                     "its own with its own format, files, counts and status line, so that one camera's slow "
                     "disk never holds back another's frames; -n, --duration, --every and --skip apply to each. "
                     "--format given once is chosen from each camera's own list; given once for each -c, the "
                     "n-th goes with the n-th camera (another count is status 2). {camera} in the pattern "
                     "becomes the camera's index; it is needed when several cameras write files, and -o - takes "
                     "one camera only (status 2 otherwise), as does the same camera chosen twice. The summary "
                     "has one block per camera headed \"camera N NAME (DEVICE)\"; with --json one document "
                     "{\"cameras\": [each camera's summary], \"interrupted\": ...}. With --stats each camera "
                     "has its line each second, \"camera N: \" before its figures; on a terminal one redrawn "
                     "line holds every camera's. A camera that fails (pulled out, no frame for 10 seconds) ends "
                     "the capture with status 1 naming it on standard error; the others stop, their files "
                     "whole. Every camera's files are named and every camera has its summary: the failed "
                     "camera's block ends with \"error: REASON\", and with --json each element of \"cameras\" "
                     "has \"error\", null or {\"exit\": 1, \"message\": ...} for the camera that failed.");
    // The -c option comes from the context, as for the other commands that open cameras.
    context.addCamerasOption(*capture);
    VideoOptions::AddFormats(*capture, options->formats);
    // -n writes the raw field; only the callback decides whether -n was given at all.
    CLI::Option* frames =
        capture->add_option("-n,--frames", options->framesGiven, "Frames to capture, 0 to 4294967295 (default 1); 0 runs until SIGINT, SIGTERM or "
                        "SIGHUP.")
        ->type_name("N");
    // 0 is allowed and means no frame limit.
    NumberText::Bound(frames, 0, kMostFrames);
    CLI::Option* duration = capture->add_option("--duration", options->durationGiven, "Capture for this long, more than 0 and at most 31536000 seconds (a year), in decimal "
                        "with an optional fraction (with -n, whichever ends first).")
        ->type_name("SECONDS");
    // --duration is a decimal number of seconds, more than 0, at most kMostSeconds.
    NumberText::BoundSeconds(duration, kMostSeconds);
    // --every writes its field directly; its range starts at 1, so no zero reaches the modulo of
    // keeping.
    NumberText::Bound(capture->add_option("--every", options->every, "Keep every K-th frame received (1 to 4294967295). In a video file each frame kept "
                        "lasts K camera frame periods, up to the next frame kept.")
                          ->type_name("K"),
                      1, kMostFrames);
    // --skip starts at 0: skipping nothing.
    NumberText::Bound(capture->add_option("--skip", options->skip,
                                          "Drop the first N frames the camera sends (0 to 4294967295), while "
                                          "its exposure settles: not saved, not counted by -n, counted apart in "
                                          "the summary (skipped: N at the start; skipped_frames with --json).")
                          ->type_name("N"),
                      0, kMostFrames);
    capture->add_option("-o,--output", options->output,
                        "Where the frames go. A run of # becomes the frame's sequence number, zero-padded to "
                        "six digits: one file per frame. The extension picks the file: .ppm and .png a picture "
                        "(YUY2, UYVY, NV12 and the RGB formats converted to RGB), .jpg an MJPG frame as "
                        "delivered, or a JPEG picture of a YUY2, UYVY, NV12, RGB, BGR, BGRA or BGRX frame, .mkv "
                        "and .mp4 one video file of every frame kept (see --codec), anything else (e.g.  .raw) "
                        "the bytes as delivered. A picture file of a format without that conversion is saved "
                        "raw under the name ending in .raw, with a line on standard error saying so. Without #, "
                        "raw frames follow each other in one file. '-' writes the raw frames to standard output "
                        "and nothing else (the summary goes to standard error). Without -o the frames are only "
                        "counted. Files are opened as the library opens its own output files: a FIFO without a "
                        "reader fails at once, and links or files planted by another user in a shared folder "
                        "such as /tmp are refused.")
        ->type_name("PATTERN");
    // The codec option is added here and its description is set further down, told as capture
    // takes it.
    VideoOptions::AddCodec(*capture, options->codec);
    VideoOptions::AddEncoderSettings(*capture, options->encoder);
    capture->add_option("--container", options->container,
                        "With -o -: the frames go onto standard output as a video stream a player reads from a "
                        "pipe (kavelo capture -n 0 -o - --codec h264 | gst-launch-1.0 fdsrc ! decodebin ! "
                        "autovideosink): mkv (default) Matroska written as it goes (no index to seek back to), "
                        "or ts MPEG-TS (H.264 only; mpegtsmux, in gstreamer1.0-plugins-bad). -o - with --codec "
                        "or --container writes such a stream; without either, raw frames. With a file "
                        "--container is status 2 (the extension picks the container). A reader that goes away "
                        "ends the capture with status 141, as raw frames do.")
        ->type_name("CONTAINER")
        ->check(CLI::IsMember({"mkv", "ts"}));
    // --segment writes a raw field; only the callback turns it into the optional `segment`.
    CLI::Option* segment =
        capture->add_option("--segment", options->segmentGiven,
                            "Split the .mkv or .mp4 file into pieces: a new piece begins at the first frame "
                            "whose time from its piece's first frame reaches SECONDS (more than 0, at most "
                            "31536000, a fraction too). A run of # in the name numbers the pieces from 0, "
                            "zero-padded to six digits (clip-#.mkv: clip-000000.mkv, clip-000001.mkv, ...); "
                            "without # the option is status 2, as it is without a video file or with a stream "
                            "on standard output (-o -), which is never split. Each piece is a file of its own, "
                            "opened as every other output file is, that plays alone: its times start at 0 and "
                            "its first frame is a key frame (an H.264 piece has an encoder of its own). The "
                            "piece before is closed in a thread of its own while the frames go on into the "
                            "next, and named once whole; with --metadata each line's file is the piece its "
                            "frame is in. A # in a video file's name without --segment or --max-size gives one "
                            "piece, numbered 0.")
            ->type_name("SECONDS");
    // Bounded like --duration: more than 0, at most a year.
    NumberText::BoundSeconds(segment, kMostSeconds);
    CLI::Option* maxSize =
        capture->add_option("--max-size", options->maxSizeGiven,
                            "Split the .mkv or .mp4 file into pieces as --segment does, a new piece beginning "
                            "at the first frame after its piece's file reached MB megabytes (10^6 bytes, 0.001 "
                            "to 1000000, a fraction too); a piece passes MB by what the muxer and the encoder "
                            "still hold (an .mp4's fragment of a second). With --segment too, whichever comes "
                            "first.")
            ->type_name("MB");
    // --max-size takes a decimal between 1000 bytes and 10^12 bytes, in MB.
    NumberText::BoundDecimal(maxSize, kLeastMegabytes, kMostMegabytes);
    CLI::Option* metadata =
        capture->add_option("--metadata", options->metadataGiven,
                            "One JSON line per frame kept into FILE, each written whole with one write once its "
                            "frame is whole in its file (a picture's file closed; a .mkv frame once the next block "
                            "begins, a .mp4 frame once the next fragment begins; the file closed): the lines name "
                            "exactly the frames the files hold, after SIGKILL or a full disk too. Its keys: " +
                                FrameRecords::KeysTold() +
                                ". Values the camera does not give are null. '-' writes the lines to standard output "
                                "and nothing else (the files are not named, the summary goes to standard error); not "
                                "with -o - or --json (status 2). A FILE that cannot be opened is status 1 before the "
                                "camera streams; a line that does not fit (a full disk) is taken back and the capture "
                                "ends with status 1")
            ->type_name("FILE");
    capture->add_option("--png-level", options->pngLevel, "How .png files are compressed, 0 to 9: 1 (the "
                                                          "default) is the fast one, the Sub filter then zlib's "
                                                          "run-length matching and Huffman codes only; 0 stores "
                                                          "the pixels uncompressed; 2 to 9 are zlib's levels "
                                                          "with adaptive filters, slower.")
        ->type_name("LEVEL");
    // get_option finds the option just added so the range check attaches to it.
    NumberText::Bound(capture->get_option("--png-level"), 0, 9);
    capture->add_option("--jobs", options->jobs,
                        "Worker threads that encode and write the pictures (.ppm, .png, .jpg from raw frames), "
                        "one file per frame; 1 to 1024, default the machine's cores, and more than the cores "
                        "are cut to the cores with a line on standard error. The capture thread only queues a "
                        "copy of each frame; the queue holds 3 frames a worker, and a frame that finds it full "
                        "is dropped and counted: \"dropped by kavelo: N\" in the summary, dropped_by_kavelo "
                        "with --json. Files are still named in frame order.  The worker threads are named "
                        "kv-encode (top -H, ps -L, gdb).")
        ->type_name("N");
    NumberText::Bound(capture->get_option("--jobs"), 1, 1024);
    capture->add_option("--quality", options->quality, "The JPEG quality of .jpg files made from raw frames, 1 "
                                                       "to 100 (default 90).")
        ->type_name("Q");
    NumberText::Bound(capture->get_option("--quality"), 1, 100);
    capture->add_flag("--stats", options->stats,
                      "The status line as one plain line each second instead, on a terminal or not, and also "
                      "with -q or --json.");
    // expected(0, 1) lets --reconnect stand alone or take one value; ReconnectSeconds reads which.
    CLI::Option* reconnect =
        capture->add_option("--reconnect", options->reconnectGiven,
                            "When a camera goes (pulled out, re-enumerated), wait up to SECONDS (default 30) "
                            "for a camera of the same serial number, told by the library's device events; open "
                            "it with the format of the capture and the controls' values as they were when it "
                            "started, and go on into the same files: frame files keep their numbering, a video "
                            "file keeps growing with the time away kept as a gap (in the piece it was in, with "
                            "the same encoder settings; a stream on standard output goes on), the summary (and "
                            "--json's reconnections) says where each gap is, and --metadata gets a line "
                            "{\"event\":\"reconnected\",...} there. Each camera of several is taken back on its "
                            "own. Not back in time: status 1. A camera without a serial number that is not on "
                            "USB (MIPI CSI-2, platform) is known again by its name, refused (status 2) when "
                            "another such camera has it; a USB camera without one is refused (status 2).  "
                            "Without --reconnect a camera that goes ends the capture with status 1, the files "
                            "whole.")
            ->expected(0, 1)
            ->type_name("[=SECONDS]");
    // --sync also takes zero or one value, the value being its tolerance.
    CLI::Option* sync =
        capture->add_option("--sync", options->syncGiven,
                            "With two or more cameras: group their frames by capture time (CLOCK_MONOTONIC) "
                            "into sets, one frame of each camera, all within TOLERANCE of each other; the "
                            "spread of a set is its latest less its earliest capture time. TOLERANCE is a time "
                            "with its unit (ns, us, ms, s; 5ms, 500us, 0.01s), more than 0 and at most 10 s; a "
                            "number without a unit is refused. Default: half the frame interval of the slowest "
                            "camera. # in -o becomes the set's number ('set-#-{camera}.png' gives "
                            "set-000012-1.png), -n counts sets, --every K keeps every K-th set. A frame no set "
                            "took is counted, not written: unmatched, or apart when it came before the first "
                            "set or after the last.  A camera holds at most 8 frames waiting for the others, so "
                            "a camera that stalls leaves its partner's frames unmatched instead of piling up. "
                            "The summary (and --json's sets) gives the sets, the spread's median and largest "
                            "value and each camera's unmatched frames; --metadata gains a line per set: "
                            "{\"set\":N,\"spread_ns\":...,\"cameras\":[{\"camera\",\"sequence\",\"monotonic_ns\",\"timestamp_ns\", "
                            "\"file\"}...]}, after its frames' lines. A camera whose frames carry no "
                            "CLOCK_MONOTONIC time ends the capture at the first such frame (status 1). Refused "
                            "(status 2): one camera, a tolerance that is no time, video output (.mkv, .mp4, "
                            "--codec, --container, --segment, --max-size: a video file has no room for set "
                            "numbers; pair the frames by --metadata's monotonic_ns instead), -o without #, "
                            "--reconnect.")
            ->expected(0, 1)
            ->type_name("[=TOLERANCE]");
    // --trigger stands alone or takes a MODE; the callback passes an empty text when none is
    // given.
    CLI::Option* trigger =
        capture->add_option("--trigger", options->triggerGiven,
                            "Set every camera's trigger mode (Trigger_mode) for the run and put its mode before "
                            "back when the capture ends, also on Ctrl-C, SIGTERM, SIGHUP or a failure midway "
                            "(not on SIGKILL or a second Ctrl-C, which ends kavelo at once). MODE: sync (the "
                            "default), periodic, non-periodic, or 1 to 3. A camera without one (no board MCU) "
                            "is refused with status 4, naming it, before any camera is changed. The simulated "
                            "cameras record the mode written; their frames do not wait for a trigger. Not with "
                            "--reconnect (status 2).")
            ->expected(0, 1)
            ->type_name("[=MODE]");
    // The options it shares with stream and view, told as capture takes them.
    capture->get_option("--format")->description("A format index, as kavelo formats shows, or "
                                            "FOURCC:WIDTHxHEIGHT[@FPS], e.g. YUY2:640x480@30; default the first "
                                            "format. A whole FPS matches the formats' whole frame rate (rounded "
                                            "down: 29 for 29.97); a rate with up to three decimals (29.97) or a "
                                            "fraction of frames per second (30000/1001) matches the driver's "
                                            "frame interval (the rate rounded to the decimals given, or "
                                            "exactly). A size on a pixel format's range of sizes (see formats) "
                                            "is taken at the rate of the size the range is listed at. A "
                                            "malformed text is status 2, a format the camera does not offer (a "
                                            "size between the range's steps too) status 4.");
    capture->get_option("--codec")->description("The video of a .mkv or .mp4 file: copy (default) MJPG frames as "
                                            "delivered, other formats as raw video (.mkv takes YUY2, UYVY, RGB "
                                            "and BGR); h264 encoded with x264enc (MJPG decoded first). A .mp4 "
                                            "file (fragmented, a fragment a second) holds only H.264: another "
                                            "format is status 2 before the camera streams, saying what works; "
                                            "so is --codec without a video file. The file is written through "
                                            "GStreamer's muxer (matroskamux, mp4mux) and fdsink, frames kept as "
                                            "delivered in a file pushed into the muxer from the capture's "
                                            "thread, others queued in appsrc; a missing element is status 1 "
                                            "before the camera is opened, naming its Debian package "
                                            "(gstreamer1.0-plugins-good, -ugly or -base). Each frame keeps the "
                                            "camera's capture time from the first frame on (its arrival time "
                                            "where the camera gives none). SIGINT, SIGTERM or SIGHUP closes the "
                                            "file whole (waiting up to 5 s for the muxer); a killed capture "
                                            "leaves a file that plays up to its last cluster or fragment.");
    capture->get_option("--bitrate")->description("The bitrate of the H.264 encoder of --codec h264 in kbit/s, 1 to "
                                            "2048000 (default 2048). Like --key-every and --preset it goes with "
                                            "--codec h264 only, for a file, each of its pieces or a stream on "
                                            "standard output: without it, or out of range, it is status 2, "
                                            "naming the option and the value.");
    capture->get_option("--key-every")->description("A key frame every N frames at most, 1 to 65535 (default the "
                                            "camera's frame rate: one a second); a piece of --segment or "
                                            "--max-size begins with a key frame of its own whatever N is.");
    capture->get_option("--preset")->description("The H.264 encoder's speed, one of ultrafast, superfast, veryfast "
                                            "(default), faster, fast, medium, slow, slower, veryslow; another "
                                            "word is status 2, naming it. Slower ones make smaller files for "
                                            "more CPU.");
    // Runs once parsing is done. Each optional is reset first and set only when its option was
    // seen (count > 0), so a raw field's default never reads as given.
    capture->callback([options, frames, duration, metadata, segment, maxSize, reconnect, sync, trigger] {
        // --sync is on when it appears at all, with or without a tolerance.
        options->sync = sync->count() > 0;
        options->syncToleranceNs.reset();
        // A tolerance is parsed only when a non-empty value came with --sync; otherwise
        // ToleranceOf derives one later.
        if (options->sync && !sync->results().empty() && !sync->results().back().empty())
            options->syncToleranceNs = SyncTolerance::Parse(sync->results().back());
        options->trigger.reset();
        // TriggerModes::Parse gets the last value, or an empty text for --trigger without one.
        if (trigger->count() > 0)
            options->trigger =
                TriggerModes::Parse(trigger->results().empty() ? std::string() : trigger->results().back());
        options->reconnect.reset();
        // The wait is read from the option itself, so a bare --reconnect gets the default seconds.
        if (reconnect->count() > 0)
            options->reconnect = ReconnectSeconds(*reconnect);
        options->metadata.reset();
        // Setting `metadata` from the raw field only when given lets an empty value still differ
        // from no --metadata.
        if (metadata->count() > 0)
            options->metadata = options->metadataGiven;
        options->segment.reset();
        options->maxSize.reset();
        // --segment and --max-size are independent; either or both may be set.
        if (segment->count() > 0)
            options->segment = options->segmentGiven;
        if (maxSize->count() > 0)
            options->maxSize = options->maxSizeGiven;
        options->frames.reset();
        options->duration.reset();
        if (frames->count() > 0)
            options->frames = options->framesGiven;
        if (duration->count() > 0)
            options->duration = options->durationGiven;
        // With neither -n nor --duration the capture takes one frame, the documented default of
        // -n.
        if (!options->frames && !options->duration)
            options->frames = 1;
    });
}

}  // namespace kavelo
