/*
 * Reads, and on request first resets, one of two camera counters: the frame timestamp or the
 * one-byte frame counter. Each counter is a Counter value that bundles its name, its JSON key and
 * two library calls. Run opens a SensorSession and resets the counter when asked, after checking
 * the work mode. It then reads the counter and prints either a text line or a JSON document
 * holding the camera, the value and whether it was reset.
 */
#include "commands/TimestampCommands.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "common/CommandError.h"
#include "output/Decimal.h"
#include "output/JsonObject.h"
#include "KaveloSDK.h"
#include "camera/SensorSession.h"

namespace kavelo {

namespace {

// The camera resets its timestamp and counter only while it works (streams); in standby the
// library refuses. Says so before anything is written. A work mode that cannot be read leaves the
// judgement to the library.
void RequireWorking(SensorSession& session, const std::string& what)
{
    KV_SENSOR_MODE mode = WORK;
    if (KvGetSensorWorkMode(session.camera(), mode) == 0 && mode == STANDBY)
        throw CommandError(kExitRefused, "the camera is in standby: its " + what +
                                             " is reset only while it streams (during a kavelo capture, say)");
}

// Both calls return 0 on success and any other value on failure, which Run turns into a session
// failure. On success, read must fill both the JSON value and the text.
struct Counter {
    const char* what;      // "timestamp"
    const char* key;       // the JSON key of the value
    std::function<int(const std::shared_ptr<KvCamera>&, rapidjson::Value&, std::string&)> read;
    std::function<int(const std::shared_ptr<KvCamera>&)> reset;
};

// The reset comes before the read, so the value shown after --reset is the one read back once the
// reset took. AddMember moves the JSON value into the document. The key is referenced, not copied,
// which holds because each Counter's key is a string literal.
void Run(Context& context, const Counter& counter, bool reset)
{
    SensorSession session(context);
    if (reset) {
        RequireWorking(session, counter.what);
        if (counter.reset(session.camera()) != 0)
            throw session.failure(std::string("reset the ") + counter.what + " of " + session.describe());
    }
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    rapidjson::Value value;
    std::string text;
    if (counter.read(session.camera(), value, text) != 0)
        throw session.failure(std::string("read the ") + counter.what + " of " + session.describe());
    // Text mode prints, for example, "frame count (reset): 0", without the camera description that
    // JSON mode adds.
    if (!context.json()) {
        context.output().print(std::string(counter.what) + (reset ? " (reset): " : ": ") + text + "\n");
        return;
    }
    document.AddMember("camera", session.json(allocator), allocator);
    document.AddMember(rapidjson::StringRef(counter.key), value, allocator);
    document.AddMember("reset", reset, allocator);
    context.output().printJson(document);
}

const Counter kTimestamp{"timestamp", "timestamp",
                         [](const std::shared_ptr<KvCamera>& camera, rapidjson::Value& value, std::string& text) {
                             float seconds = 0;
                             const int result = KvGetTimestamp(camera, seconds);
                             // A non-finite reading counts as a failure: -1 is returned when the
                             // library itself reported success, so Run still raises its read
                             // error.
                             if (result != 0 || !std::isfinite(seconds))
                                 return result != 0 ? result : -1;
                             text = Decimal::Text(seconds) + " s";
                             // The JSON number is parsed back from the same decimal text that is
                             // printed, so both outputs carry the same digits.
                             value.SetDouble(std::strtod(Decimal::Text(seconds).c_str(), nullptr));
                             return 0;
                         },
                         [](const std::shared_ptr<KvCamera>& camera) { return KvResetTimestamp(camera); }};

const Counter kFrameCount{"frame count", "frame_count",
                          [](const std::shared_ptr<KvCamera>& camera, rapidjson::Value& value, std::string& text) {
                              uint8_t count = 0;
                              const int result = KvGetFrameCount(camera, count);
                              if (result != 0)
                                  return result;
                              // count is promoted to int here and in SetInt, so 255 prints as
                              // "255", not as a character.
                              text = std::to_string(count);
                              value.SetInt(count);
                              return 0;
                          },
                          [](const std::shared_ptr<KvCamera>& camera) { return KvResetFrameCount(camera); }};

}  // namespace

void AddTimestampCommands(CLI::App& app, Context& context)
{
    // Static because CLI11 writes the flag during parsing and the callback reads it later, after
    // this function has returned. Each command keeps its own flag. The callbacks capture context
    // by reference, so it must outlive the app's parse and run.
    static bool resetTimestamp = false;
    Command* timestamp = context.addCommand(
        app, "timestamp",
        "Print the camera's frame timestamp in seconds; --reset starts it again at 0 (only while the camera "
        "streams)",
        {"kavelo timestamp -c 1", "kavelo timestamp -c 1 --reset --json"},
        [&context] { Run(context, kTimestamp, resetTimestamp); });
    timestamp->details("These commands work on the maker's cameras only (another camera: status 4) and take -c "
                       "SELECTOR and --json.\n\n"
                       "The frame timestamp in seconds and the frame counter. The camera resets them only while "
                       "it streams: in standby --reset is refused with status 4, \"the camera is in standby: "
                       "...\".");
    timestamp->add_flag("--reset", resetTimestamp, "Reset the timestamp first, then read it");
    context.addCameraOption(*timestamp);

    static bool resetCount = false;
    Command* frameCount = context.addCommand(
        app, "frame-count",
        "Print the camera's frame counter (one byte, 0 to 255); --reset starts it again at 0 (only "
        "while the camera streams)",
        {"kavelo frame-count -c 1", "kavelo frame-count -c 1 --reset --json"},
        [&context] { Run(context, kFrameCount, resetCount); });
    frameCount->details("These commands work on the maker's cameras only (another camera: status 4) and take -c "
                        "SELECTOR and --json.\n\n"
                        "The frame timestamp in seconds and the frame counter. The camera resets them only "
                        "while it streams: in standby --reset is refused with status 4, \"the camera is in "
                        "standby: ...\".");
    frameCount->add_flag("--reset", resetCount, "Reset the counter first, then read it");
    context.addCameraOption(*frameCount);
}

}  // namespace kavelo
