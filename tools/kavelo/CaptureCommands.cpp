/*
 * Implements the `capture` command, from its options to the final summary. AddCaptureCommands
 * binds the options into a shared CaptureOptions, and its callback settles the frame count and
 * duration once parsing is done. Capture then refuses bad input before opening the camera: the
 * output with --json, a malformed format text and an unusable codec. Next it chooses and sets the
 * format, lets FrameFiles adapt to it, and runs CaptureLoop. CaptureLoop streams frames into one
 * reused buffer, counts them in a CaptureTally and writes the kept ones. At the end the tally and
 * FrameFiles feed a text summary (on standard error when frames go to standard output) or a JSON
 * document.
 */
#include "CaptureCommands.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "CaptureStats.h"
#include "CaptureStatusLine.h"
#include "CommandError.h"
#include "FormatChoice.h"
#include "FrameFiles.h"
#include "JsonObject.h"
#include "PrintableText.h"
#include "Names.h"
#include "PictureFile.h"
#include "Signals.h"

namespace kavelo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kFetchWaitMs = 200;             // between two looks at the interruption flag
constexpr std::chrono::seconds kNoFrameLimit{10};  // a camera silent this long has failed
// Added to four bytes per pixel for the frame buffer: for 640x480 that is 1,228,800 + 65,536 =
// 1,294,336 bytes.
constexpr size_t kFrameRoomBeyondPixels = 65536;

// The CLI writes framesGiven and durationGiven. The command's callback turns them into `frames`
// and `duration` only for options actually given, and falls back to one frame when neither was.
struct CaptureOptions {
    std::string format;
    std::optional<uint64_t> frames;  // from the options given, once parsed
    std::optional<double> duration;
    uint64_t framesGiven = 1;
    double durationGiven = 0;
    // Frames whose counted index is a multiple of this are kept; the CLI holds it to 1..2^32, so
    // the modulo in CaptureLoop never divides by zero.
    uint64_t every = 1;
    uint64_t skip = 0;  // frames dropped at the start, while the exposure settles
    std::string output;
    std::string codec;  // of a video file; empty: as delivered
    int pngLevel = PictureFile::kDefaultPngLevel;
    bool stats = false;
};

// Counts of one capture. Frames skipped at the start and corrupted buffers are kept apart from
// `frames`, which drives -n, --every, the fps and the dropped count.
struct CaptureTally {
    uint64_t frames = 0;
    uint64_t kept = 0;
    uint64_t corrupted = 0;
    uint64_t skipped = 0;
    std::optional<uint64_t> dropped = 0;  // none once a frame came without a sequence number
    // -1 until a frame with a sequence number is counted, so the first such frame adds no drops.
    int64_t lastSequence = -1;
    Clock::time_point first;
    Clock::time_point last;
    std::vector<std::string> files;
    CaptureStats stats;

    // Zero with fewer than two frames, since first and last are then the same arrival.
    double seconds() const { return frames < 2 ? 0.0 : std::chrono::duration<double>(last - first).count(); }
    // Intervals over time: 31 frames whose first and last arrivals are 1.0 s apart give 30 fps.
    double fps() const { return seconds() > 0 ? static_cast<double>(frames - 1) / seconds() : 0.0; }

    // A gap in sequence numbers counts as drops: after 5, a frame numbered 8 adds 2. A repeated or
    // lower number adds nothing. One frame without a number makes `dropped` unknown for the rest
    // of the capture, because the `dropped &&` test stays false afterwards.
    void count(int64_t sequence, Clock::time_point now)
    {
        if (frames == 0)
            first = now;
        last = now;
        ++frames;
        if (sequence < 0)
            dropped.reset();
        else if (dropped && lastSequence >= 0 && sequence > lastSequence + 1)
            *dropped += static_cast<uint64_t>(sequence - lastSequence - 1);
        lastSequence = sequence;
    }
};

// Stops the stream when the capture ends, however it ends.
class Streaming {
public:
    // The stream is started here and stopped by the destructor. A failed start throws from the
    // constructor, so the destructor never runs and KvStopStreaming only follows a start that
    // succeeded.
    explicit Streaming(const std::shared_ptr<KvCamera>& camera) : camera_(camera)
    {
        if (KvStartStreaming(camera_) != 0)
            throw CommandError(kExitFailed, "the camera does not start streaming");
    }
    ~Streaming() { KvStopStreaming(camera_); }
    Streaming(const Streaming&) = delete;
    Streaming& operator=(const Streaming&) = delete;

private:
    std::shared_ptr<KvCamera> camera_;
};

// Sets `index` to the chosen format's position in the camera's list. Without --format, index 0 is
// wanted and Choose gets the text "0". The returned format is formats[index], so Choose's index
// must lie within the list.
KvFormat ChooseFormat(const CameraSession& session, const CaptureOptions& options, size_t& index)
{
    FormatWanted wanted;
    if (options.format.empty())
        wanted.index = 0;  // the first format
    else
        wanted = FormatChoice::Parse(options.format);
    std::vector<KvFormat> formats;
    if (KvGetFormatList(session.camera(), formats) != 0)
        throw CommandError(kExitFailed, "cannot read the formats of camera " + CameraCatalog::Describe(session.entry()));
    index = FormatChoice::Choose(wanted, options.format.empty() ? "0" : options.format, formats);
    return formats[index];
}

// Checked before every fetch. An interruption ends the capture at once. A count of 0 sets no
// limit, and with both a count and a duration, whichever is reached first ends it.
bool Done(const CaptureOptions& options, const CaptureTally& tally, Clock::time_point started)
{
    if (Signals::Interrupted())
        return true;
    if (options.frames && *options.frames != 0 && tally.frames >= *options.frames)
        return true;
    return options.duration && Clock::now() - started >= std::chrono::duration<double>(*options.duration);
}

// Fetches frames until the count, the duration or an interruption ends the capture.
void CaptureLoop(const CameraSession& session, const KvFormat& format, const CaptureOptions& options,
                 FrameFiles& files, CaptureTally& tally, CaptureStatusLine& status,
                 const std::function<void(const std::string&)>& wrote)
{
    const size_t capacity = static_cast<size_t>(format.width) * format.height * 4 + kFrameRoomBeyondPixels;
    std::vector<uint8_t> frame(capacity);
    // The buffer is allocated before streaming starts. The stream stops when this leaves scope,
    // including when the loop throws.
    const Streaming streaming(session.camera());
    const Clock::time_point started = Clock::now();
    // The silence limit counts from the start, so a camera that never delivers fails after 10
    // seconds too.
    Clock::time_point lastFrame = started;
    tally.stats.start(started);
    while (!Done(options, tally, started)) {
        KvFrameInfo info;
        // Each fetch waits at most 200 ms, so Done, and with it an interruption, is looked at
        // about that often even when no frame comes.
        const int result = KvGetImageWithInfo(session.camera(), frame.data(), frame.size(), &info, kFetchWaitMs);
        const Clock::time_point now = Clock::now();
        // Ticked on every pass, timeouts included, so the status line keeps updating while the
        // camera is silent.
        if (const auto period = tally.stats.tick(now))
            status.show(*period, tally.dropped);
        if (result == KV_TIMEOUT) {
            if (now - lastFrame >= kNoFrameLimit)
                throw CommandError(kExitFailed, "no frame from the camera for 10 seconds");
            continue;
        }
        lastFrame = now;
        // A corrupted buffer still counts as an arrival for the silence limit, but not as a frame.
        if (result == KV_BUFFER_CORRUPTED) {
            ++tally.corrupted;
            continue;
        }
        if (result != KV_SUCCESS)
            throw CommandError(kExitFailed, "the camera stopped giving frames (result " + std::to_string(result) +
                                                "); standard error has the library's reason");
        // Skipped frames are neither counted nor kept, so -n and --every start from the first
        // frame after them.
        if (tally.skipped < options.skip) {
            ++tally.skipped;
            continue;
        }
        // The file number is the camera's sequence number, or else the 0-based count of frames
        // before this one.
        const uint64_t number = info.sequence >= 0 ? static_cast<uint64_t>(info.sequence) : tally.frames;
        // Decided before count() increments the total: with --every 10, frames 0, 10, 20 and so on
        // are kept.
        const bool keep = tally.frames % options.every == 0;
        tally.count(info.sequence, now);
        tally.stats.frame(now, static_cast<uint64_t>(info.size));
        if (!keep)
            continue;
        ++tally.kept;
        // An empty path from write or finish names no file, and nothing is reported for it.
        const std::string path = files.write(frame.data(), static_cast<size_t>(info.size), number, info.timestampNs);
        if (!path.empty())
            wrote(path);
    }
    // Runs only when the loop ends without throwing, while the stream is still on, since
    // `streaming` is destroyed after it.
    const std::string path = files.finish();
    if (!path.empty())
        wrote(path);
}

// The value with `digits` decimals: Fixed(2.5, 3) gives "2.500".
std::string Fixed(double value, int digits)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", digits, value);
    return text;
}

// The corrupted and skipped lines appear only when those counts are nonzero, and dropped reads
// "unknown" once a frame lacked a sequence number.
std::string SummaryText(const CaptureTally& tally, const FrameFiles& files)
{
    std::string text = "frames:  " + std::to_string(tally.frames) + " (" + std::to_string(tally.kept) + " kept";
    if (tally.corrupted != 0)
        text += ", " + std::to_string(tally.corrupted) + " corrupted skipped";
    text += ")\n";
    if (tally.skipped != 0)
        text += "skipped: " + std::to_string(tally.skipped) + " at the start\n";
    text += "seconds: " + Fixed(tally.seconds(), 3) + "\nfps:     " + Fixed(tally.fps(), 2) +
            "\ndropped: " + (tally.dropped ? std::to_string(*tally.dropped) : std::string("unknown")) +
            "\nbytes:   " + std::to_string(files.bytes()) + "\n";
    if (const auto gaps = tally.stats.gaps())
        text += "interval: min " + Fixed(gaps->minMs, 3) + " ms, median " + Fixed(gaps->medianMs, 3) + " ms, max " +
                Fixed(gaps->maxMs, 3) + " ms\n";
    return text;
}

// To the microsecond: finer figures are noise of the arrival times.
double Milliseconds(double value)
{
    // 12.3456789 ms becomes 12.346.
    return std::round(value * 1000.0) / 1000.0;
}

// Null when the stats hold no intervals.
rapidjson::Value IntervalJson(const CaptureTally& tally, rapidjson::Document::AllocatorType& allocator)
{
    const auto gaps = tally.stats.gaps();
    if (!gaps)
        return rapidjson::Value(rapidjson::kNullType);
    JsonObject interval(allocator);
    interval.add("min", Milliseconds(gaps->minMs))
        .add("median", Milliseconds(gaps->medianMs))
        .add("max", Milliseconds(gaps->maxMs));
    return interval.take();
}

// The output pattern and dropped_frames become null when empty or unknown. The object is built as
// a Value with the document's allocator and then swapped into the document's root.
rapidjson::Document SummaryJson(const CameraEntry& camera, size_t formatIndex, const KvFormat& format,
                                const FrameFiles& files, const CaptureTally& tally, bool interrupted)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    JsonObject identity(allocator);
    identity.add("index", camera.index).add("name", Printable(camera.name)).add("device_node", camera.deviceNode);
    JsonObject chosen(allocator);
    chosen.add("index", static_cast<int64_t>(formatIndex))
        .add("fourcc", Names::ImageFormat(format.format))
        .add("width", static_cast<int64_t>(format.width))
        .add("height", static_cast<int64_t>(format.height))
        .add("frame_rate", static_cast<int64_t>(format.framerate));
    JsonObject output(allocator);
    output.add("kind", FrameFiles::KindName(files.kind()))
        .add("pattern", files.pattern().empty() ? std::optional<std::string>() : files.pattern());
    rapidjson::Value paths(rapidjson::kArrayType);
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
        .add("interrupted", interrupted)
        .add("frame_interval_ms", IntervalJson(tally, allocator));
    rapidjson::Value value = summary.take();
    static_cast<rapidjson::Value&>(document).Swap(value);
    return document;
}

void Capture(Context& context, const CaptureOptions& options)
{
    // Refused before anything else is touched, because the frames and the JSON would share
    // standard output.
    if (options.output == "-" && context.json())
        throw CommandError(kExitUsage, "-o - writes the frames to standard output: --json has no room there");
    if (!options.format.empty())
        FormatChoice::Parse(options.format);  // a malformed text is refused before the camera is touched
    Signals::CatchHangUp();  // a closed terminal ends the capture as Ctrl-C does
    FrameFiles files(options.output, context.output().answerDescriptor(), options.pngLevel);
    files.chooseCodec(options.codec);  // a missing GStreamer element is refused before the camera is opened
    const std::unique_ptr<CameraSession> session = context.openCamera();
    size_t formatIndex = 0;
    const KvFormat format = ChooseFormat(*session, options, formatIndex);
    // True when at most one frame can be kept: a positive count no larger than --every, since only
    // frame 0 falls within it. -n 5 --every 10 keeps one frame. FrameFiles gets this only when no
    // duration was given.
    const bool oneFrame = options.frames && *options.frames > 0 && *options.frames <= options.every;
    const std::string note = files.adapt(format.format, format.width, format.height, oneFrame && !options.duration,
                                         static_cast<int>(format.framerate));
    if (!note.empty())
        Output::Error(note);
    if (KvSetFormat(session->camera(), format) != 0)
        throw CommandError(kExitFailed, "cannot set the format; standard error has the library's reason");

    CaptureTally tally;
    // Paths are printed as they are written only in text mode and when the frames do not go to
    // standard output.
    const bool textFiles = !context.json() && files.kind() != FrameFiles::Kind::kStdout;
    // The status line depends on --stats, on whether JSON or quiet output was asked for, and on
    // standard error being a terminal.
    CaptureStatusLine status(CaptureStatusLine::Choose(options.stats, context.json() || context.options().quiet > 0,
                                                       ::isatty(STDERR_FILENO) == 1));
    CaptureLoop(*session, format, options, files, tally, status, [&](const std::string& path) {
        tally.files.push_back(path);
        if (textFiles)
            context.output().print(path + "\n");
    });
    status.finish();
    // Frames occupy standard output here, so the summary goes to standard error.
    if (files.kind() == FrameFiles::Kind::kStdout)
        Output::Error(SummaryText(tally, files).insert(0, "capture summary\n"));
    else if (context.json()) {  // also when a signal ended it: the files written are named
        context.output().printJson(
            SummaryJson(session->entry(), formatIndex, format, files, tally, Signals::Interrupted()));
        context.markAnswered();  // an interruption's status follows, not a second document
    }
    else if (!context.json())
        context.output().print(SummaryText(tally, files));
}

}  // namespace

void AddCaptureCommands(CLI::App& app, Context& context)
{
    // Shared with both callbacks, so the options live after this function returns.
    auto options = std::make_shared<CaptureOptions>();
    CLI::App* capture = context.addCommand(
        app, "capture", "Capture frames into files, or raw onto standard output",
        {"kavelo capture -c 0 -n 1 -o shot.png", "kavelo capture --format YUY2:640x480@30 -n 100 -o 'frame-#.ppm'",
         "kavelo capture --duration 5 --every 10 -o 'f-#.raw' --json",
         "kavelo capture -n 0 -o - | ffplay -f rawvideo -pixel_format yuyv422 -video_size 640x480 -"},
        [&context, options] { Capture(context, *options); });
    context.addCameraOption(*capture);
    capture->add_option("--format", options->format,
                        "The format: its index (as kavelo formats shows) or FOURCC:WIDTHxHEIGHT[@FPS]; default the "
                        "first")
        ->type_name("FORMAT");
    CLI::Option* frames =
        capture->add_option("-n,--frames", options->framesGiven, "Frames to capture; 0 runs until stopped (default 1)")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber);
    CLI::Option* duration = capture->add_option("--duration", options->durationGiven, "Capture for this many seconds")
        ->type_name("SECONDS")
        ->check(CLI::PositiveNumber);
    capture->add_option("--every", options->every, "Keep every K-th frame (default 1: all)")
        ->type_name("K")
        ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 32));
    capture->add_option("--skip", options->skip,
                        "Drop the first N frames (while the exposure settles): not saved, not counted in -n, "
                        "counted apart in the summary")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber);
    capture->add_option("-o,--output", options->output,
                        "Where the frames go: '#' becomes the frame's sequence number, zero-padded; the extension "
                        "picks the file: .ppm/.png a picture, .jpg an MJPG frame, .mkv/.mp4 one video file of every "
                        "frame kept (no '#'), anything else raw bytes; '-' raw frames on standard output. Without "
                        "-o frames are only counted")
        ->type_name("PATTERN");
    capture->add_option("--codec", options->codec,
                        "The video in a .mkv/.mp4 file: copy (default: MJPG as delivered, other formats raw; "
                        ".mp4 takes neither) or h264 (encoded with x264, MJPG decoded first)")
        ->type_name("CODEC")
        ->check(CLI::IsMember({"copy", "h264"}));
    capture->add_option("--png-level", options->pngLevel, "Compression of .png files: 1 (default) fast, run-length after the Sub filter; 0 none; 2-9 zlib's "
                        "levels with adaptive filters, slower")
        ->type_name("LEVEL")
        ->check(CLI::Range(0, 9));
    capture->add_flag("--stats", options->stats,
                      "One line each second on standard error: frames, fps over that second, dropped frames, MB/s "
                      "received (on a terminal that line is redrawn in place without --stats)");
    // Runs after parsing. It resets both limits, then sets each only from an option that was
    // given, and defaults to one frame when neither was. --duration 5 alone runs for 5 s without a
    // count, and -n 0 --duration 5 stops at 5 s.
    capture->callback([options, frames, duration] {
        options->frames.reset();
        options->duration.reset();
        if (frames->count() > 0)
            options->frames = options->framesGiven;
        if (duration->count() > 0)
            options->duration = options->durationGiven;
        if (!options->frames && !options->duration)
            options->frames = 1;
    });
}

}  // namespace kavelo
