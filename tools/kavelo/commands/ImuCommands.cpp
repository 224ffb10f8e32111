/*
 * Registers `kavelo imu` and its subcommands enable, reboot, read and self-test. Each subcommand
 * opens its camera through OpenImuCamera, so a camera without an IMU is refused before any IMU
 * call is made. CLI11 parses option values into state held by shared_ptr (a mode string, a
 * ReadRequest, an ImuSelfTestLimits), and the registered callbacks read that state when the
 * subcommand runs. A read goes Stream, then Samples, then ReadOnce for each sample, with Pause
 * between samples; Signals::Interrupted is checked between the steps so SIGINT or SIGTERM ends the
 * stream after a whole line. Results print as text or, with --json, as JSON, and every failure
 * leaves as a CommandError carrying its exit status.
 */
#include "commands/ImuCommands.h"

#include <time.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/CommandError.h"
#include "output/LibraryReason.h"
#include "output/Decimal.h"
#include "camera/ImuSample.h"
#include "camera/ImuSelfTest.h"
#include "output/JsonObject.h"
#include "PrintableText.h"
#include "Names.h"
#include "program/NumberText.h"
#include "program/Signals.h"
#include "output/TextTable.h"
#include "kavelo-base/KvBaseCameraFamily.h"

namespace kavelo {

namespace {

// The keys match the IsMember list on MODE, so the `.at()` lookup in SwitchMode only sees names it
// holds.
const std::map<std::string, KV_IMU_MODE> kModes = {
    {"disable", KV_IMU_MODE::DISABLE}, {"ispu", KV_IMU_MODE::ISPU}, {"self-test", KV_IMU_MODE::SELF_TEST}};
// The keys match the --self-test check; Samples fills in "normal" when the option is absent, so
// ReadOnce's `.at()` always gets one of these keys.
const std::map<std::string, KV_IMU_SELF_TEST_MODE> kSelfTestModes = {
    {"normal", NORMAL}, {"positive", POSITIVE}, {"negative", NEGATIVE}};
// The IsMember list for WHAT. ReadOnce treats any kind other than acc, gyr, temperature and time
// as ispu.
const std::vector<std::string> kKinds = {"acc", "gyr", "temperature", "time", "ispu"};
// The bounds of the options: samples, the interval (a day), the self-test limits (16 g, 4000 dps).
constexpr int64_t kMostSamples = 4294967295;
// 24 * 3600 * 1000 = 86,400,000. This fits in an int, so the product does not overflow before it
// is widened to int64_t, and it matches the help's "at most 86400000".
constexpr int64_t kDayMs = 24 * 3600 * 1000;
constexpr double kMostMg = 16000;
constexpr double kMostDps = 4000;

// Filled in directly by the CLI11 options of `imu read`. An empty selfTest means the option was
// not given, and count 0 means no sample limit.
struct ReadRequest {
    std::string kind;
    std::string selfTest;  // acc, gyr: --self-test
    int64_t count = 1;     // 0: until interrupted
    int64_t intervalMs = 100;
};

// The camera's description from CameraCatalog. Every message in this file uses it to name the
// camera.
std::string CameraText(const CameraSession& session)
{
    return CameraCatalog::Describe(session.entry());
}

// The IMU sits on QAPE boards only; any other camera is refused before it is touched.
std::unique_ptr<CameraSession> OpenImuCamera(Context& context)
{
    std::unique_ptr<CameraSession> session = context.openCamera();
    const CameraEntry& entry = session->entry();
    // The check uses only the product type from the catalog entry, so the refusal (kExitRefused)
    // happens before any IMU function of the library is called.
    if (!kvbase::CameraFamily::HasImu(entry.productType))
        throw CommandError(kExitRefused, "camera " + CameraText(*session) + " has no IMU: only qape cameras carry one (" +
                                             (entry.makerCamera ? "this one is " + Names::ProductType(entry.productType)
                                                                : std::string("this is not one of the maker's cameras")) +
                                             ")");
    return session;
}

// Built with the caller's allocator, so the value can be moved into that caller's document as a
// member.
rapidjson::Value CameraJson(const CameraEntry& camera, JsonObject::Allocator& allocator)
{
    JsonObject identity(allocator);
    identity.add("index", camera.index).add("name", Printable(camera.name)).add("device_node", camera.deviceNode);
    return identity.take();
}

// enable / reboot.
void SwitchMode(Context& context, bool reboot, const std::string& modeName)
{
    const std::unique_ptr<CameraSession> session = OpenImuCamera(context);
    // Looked up after the camera check, so a camera without an IMU is refused even for a valid
    // mode.
    const KV_IMU_MODE mode = kModes.at(modeName);
    // Both library calls report success as 0. Any other result becomes kExitFailed, with the
    // library's last reason attached.
    const int result = reboot ? KvRebootIMUMode(session->camera(), mode) : KvEnableIMUMode(session->camera(), mode);
    const std::string action = reboot ? "reboot" : "enable";
    if (result != 0)
        throw CommandError(kExitFailed, "cannot " + action + " the IMU of camera " + CameraText(*session) + " into " +
                                            modeName + " mode: " + LibraryReason::Last());
    // The JSON answer echoes the camera, the action ("enable" or "reboot") and the mode name as
    // given.
    if (context.json()) {
        rapidjson::Document document(rapidjson::kObjectType);
        auto& allocator = document.GetAllocator();
        document.AddMember("camera", CameraJson(session->entry(), allocator), allocator);
        document.AddMember("action", rapidjson::Value(action.c_str(), allocator), allocator);
        document.AddMember("mode", rapidjson::Value(modeName.c_str(), allocator), allocator);
        context.output().printJson(document);
        return;
    }
    context.output().print("IMU of " + CameraText(*session) + ": " + (reboot ? "rebooted into " : "enabled ") +
                           modeName + " mode\n");
}

// A reading that failed: a request cut short by SIGINT or SIGTERM is the interruption, not a failure.
CommandError ReadFailure(const CameraSession& session, const ReadRequest& request, const std::string& reason)
{
    // The signal state is read when the failure happens. A library call that failed because SIGINT
    // arrived therefore ends with kExitInterrupted instead of kExitFailed.
    if (Signals::Interrupted())
        return CommandError(kExitInterrupted, "interrupted");
    return CommandError(kExitFailed, "cannot read the IMU's " + request.kind + " of camera " + CameraText(session) +
                                         ": " + reason);
}

// One reading of `kind`. Throws CommandError (kExitFailed, kExitInterrupted).
ImuSample ReadOnce(const CameraSession& session, const ReadRequest& request)
{
    const auto& camera = session.camera();
    // acc and gyr share one path: the library fills `axes`, and the self-test mode picks the
    // reading. The unit is mg for acc and dps for gyr.
    if (request.kind == "acc" || request.kind == "gyr") {
        std::vector<float> axes;
        const KV_IMU_SELF_TEST_MODE mode = kSelfTestModes.at(request.selfTest);
        const bool acc = request.kind == "acc";
        if ((acc ? KvGetIMUAccData(camera, axes, mode) : KvGetIMUGyrData(camera, axes, mode)) != 0)
            throw ReadFailure(session, request, LibraryReason::Last());
        // A short vector is reported as a failure rather than indexed. For example, 2 axes gives
        // "the library gave 2 axes, not 3".
        if (axes.size() < 3)
            throw ReadFailure(session, request, "the library gave " + std::to_string(axes.size()) + " axes, not 3");
        return ImuSample({{"x", axes[0]}, {"y", axes[1]}, {"z", axes[2]}}, acc ? "mg" : "dps");
    }
    // temperature and time each give one float, named after the kind itself, in degC or s.
    if (request.kind == "temperature" || request.kind == "time") {
        const bool temperature = request.kind == "temperature";
        float value = 0;
        if ((temperature ? KvGetIMUTemperature(camera, value) : KvGetIMUSensorTime(camera, value)) != 0)
            throw ReadFailure(session, request, LibraryReason::Last());
        return ImuSample({{request.kind, value}}, temperature ? "degC" : "s");
    }
    // The fallthrough for "ispu". Its seven fields carry no unit, so the unit string is empty.
    KvImuIspu ispu;
    if (KvGetISPUData(camera, ispu) != 0)
        throw ReadFailure(session, request, LibraryReason::Last());
    return ImuSample({{"x", ispu.x},
                      {"y", ispu.y},
                      {"z", ispu.z},
                      {"w", ispu.w},
                      {"yaw", ispu.yaw},
                      {"pitch", ispu.pitch},
                      {"roll", ispu.roll}},
                     "");
}

// One JSON object on one line.
std::string JsonLine(const rapidjson::Value& value)
{
    // The compact Writer (not PrettyWriter) emits no newlines, so each document plus the added
    // "\n" is exactly one JSON line.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// Waits `ms`, or less when SIGINT or SIGTERM comes.
void Pause(int64_t ms)
{
    // The end time comes from steady_clock, so a wall-clock change does not stretch or shorten the
    // wait. With ms 0 the first check returns at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!Signals::Interrupted()) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return;
        // The wait is cut into slices of at most 20 ms, so a signal is seen within about one
        // slice. For example, ms 50 sleeps 20, 20, then 10 ms.
        const auto slice = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(20));
        // A slice is at most 20,000,000 ns, which is under a second, so tv_sec stays 0 and tv_nsec
        // stays in its valid range.
        struct timespec pause {0, static_cast<long>(slice.count())};
        ::nanosleep(&pause, nullptr);
    }
}

void Samples(Context& context, const ReadRequest& request)
{
    // Checked before the camera is opened, so a misused --self-test gives kExitUsage without
    // touching any device.
    if (!request.selfTest.empty() && request.kind != "acc" && request.kind != "gyr")
        throw CommandError(kExitUsage, "--self-test goes with acc and gyr only");
    // The default is filled into a copy. `request` keeps the empty selfTest, and the loop reads
    // count and intervalMs from it.
    ReadRequest judged = request;
    if (judged.selfTest.empty())
        judged.selfTest = "normal";

    const std::unique_ptr<CameraSession> session = OpenImuCamera(context);
    // The sample number starts at 1 and goes into each JSON line. With count 0 the condition is
    // always true, and only a signal or a failure ends the loop.
    for (int64_t sample = 1; request.count == 0 || sample <= request.count; ++sample) {
        // An interruption between samples returns quietly. Stream then turns it into
        // kExitInterrupted, so the last printed line is always whole.
        if (Signals::Interrupted())
            return;
        const ImuSample reading = ReadOnce(*session, judged);
        if (context.json()) {
            rapidjson::Document document;
            context.output().print(JsonLine(reading.json(sample, document.GetAllocator())));
        } else {
            context.output().print(reading.text() + "\n");
        }
        // There is no pause after the last sample. With count 3, the loop pauses after samples 1
        // and 2 only. With count 0, `sample` never equals 0, so every sample is followed by a
        // pause.
        if (sample != request.count)
            Pause(request.intervalMs);
    }
}

// JSON lines end with the error document on one line as well: an interruption or a failure
// mid-stream leaves every line a JSON document.
void Stream(Context& context, const ReadRequest& request)
{
    try {
        Samples(context, request);
        // Samples returns normally when interrupted, so this line is where an interrupted stream
        // gets its exit status.
        if (Signals::Interrupted())
            throw CommandError(kExitInterrupted, "interrupted");
    } catch (const CommandError& error) {
        const std::string message = error.what();
        // In text mode, or for an error whose message is empty, the error passes up unchanged.
        if (!context.json() || message.empty())
            throw;
        // The message goes to standard error first, so it survives even if writing the JSON error
        // line fails.
        Output::Error(message);
        try {
            context.output().print(JsonLine(JsonError(error.exitStatus(), message)));
        } catch (const CommandError&) {
            // The answer stream is gone too: the line on standard error stands.
        }
        // The exit status is kept and the message left empty, the same form SelfTest throws after
        // writing its own error line.
        throw CommandError(error.exitStatus(), "");
    }
}

// Pairs ImuSelfTest::Values with ImuSelfTest::kAxes by index, one decimal member per axis.
rapidjson::Value ReadingJson(const IMUSelfTest& reading, JsonObject::Allocator& allocator)
{
    JsonObject object(allocator);
    const auto values = ImuSelfTest::Values(reading);
    for (size_t i = 0; i < values.size(); ++i)
        object.add(ImuSelfTest::kAxes[i], Decimal::Json(values[i]));
    return object.take();
}

rapidjson::Document SelfTestJson(const CameraEntry& camera, const ImuSelfTest& test,
                                 const std::vector<ImuAxisCheck>& checks, bool pass)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    // The array uses the document's allocator, so moving it into the document at the end needs no
    // copy.
    rapidjson::Value list(rapidjson::kArrayType);
    for (const ImuAxisCheck& check : checks) {
        JsonObject entry(allocator);
        entry.add("axis", check.axis)
            .add("positive_change", Decimal::Json(check.positiveChange))
            .add("negative_change", Decimal::Json(check.negativeChange))
            .add("minimum", Decimal::Json(check.minimum))
            .add("maximum", Decimal::Json(check.maximum))
            .add("pass", check.pass);
        list.PushBack(entry.take(), allocator);
    }
    document.AddMember("camera", CameraJson(camera, allocator), allocator);
    document.AddMember("normal", ReadingJson(test.normal(), allocator), allocator);
    document.AddMember("positive", ReadingJson(test.positive(), allocator), allocator);
    document.AddMember("negative", ReadingJson(test.negative(), allocator), allocator);
    document.AddMember("checks", list, allocator);
    // The verdict is "pass" only when the caller found no failing axis.
    document.AddMember("verdict", rapidjson::Value(pass ? "pass" : "fail"), allocator);
    return document;
}

std::string SelfTestText(const ImuSelfTest& test, const std::vector<ImuAxisCheck>& checks, bool pass)
{
    // The first table holds the raw readings, one row per self-test mode (normal, positive,
    // negative), each value formatted by ImuSample::Fixed.
    TextTable readings({"SELF-TEST", "ACC_X", "ACC_Y", "ACC_Z", "GYR_X", "GYR_Y", "GYR_Z"});
    for (const auto& [name, reading] : {std::make_pair("normal", &test.normal()),
                                        std::make_pair("positive", &test.positive()),
                                        std::make_pair("negative", &test.negative())}) {
        std::vector<std::string> row = {name};
        for (float value : ImuSelfTest::Values(*reading))
            row.push_back(ImuSample::Fixed(value));
        readings.addRow(row);
    }
    TextTable table({"AXIS", "POSITIVE", "NEGATIVE", "LIMITS", "RESULT"});
    // The unit in LIMITS comes from the axis name: a name starting with "acc" gets mg, and any
    // other name gets dps.
    for (const ImuAxisCheck& check : checks)
        table.addRow({check.axis, ImuSample::Fixed(check.positiveChange), ImuSample::Fixed(check.negativeChange),
                      ImuSample::Fixed(check.minimum) + ".." + ImuSample::Fixed(check.maximum) +
                          (check.axis.compare(0, 3, "acc") == 0 ? " mg" : " dps"),
                      check.pass ? "pass" : "FAIL"});
    return readings.render() + "\n" + table.render() + "\nverdict: " + (pass ? "pass" : "fail") + "\n";
}

void SelfTest(Context& context, const ImuSelfTestLimits& limits)
{
    // The limits are checked before the camera is opened. A maximum equal to its minimum is
    // accepted.
    if (limits.accMaximum < limits.accMinimum || limits.gyrMaximum < limits.gyrMinimum)
        throw CommandError(kExitUsage, "each maximum must be at least its minimum (--acc-max, --gyr-max)");
    const std::unique_ptr<CameraSession> session = OpenImuCamera(context);
    ImuSelfTest test(session->camera(), CameraText(*session));
    // When run() reports an interruption, the command returns with no readings or verdict printed.
    if (!test.run())
        return;  // interrupted: the self-test is off again
    const std::vector<ImuAxisCheck> checks = test.judge(limits);
    // Collects the names of the failing axes. For example, two failing axes A and B give "A, B";
    // an empty string means pass.
    std::string failed;
    for (const ImuAxisCheck& check : checks)
        if (!check.pass)
            failed += (failed.empty() ? "" : ", ") + check.axis;
    if (context.json())
        context.output().printJson(SelfTestJson(session->entry(), test, checks, failed.empty()));
    else
        context.output().print(SelfTestText(test, checks, failed.empty()));
    // The full results are printed before the failure is reported. The error line names the
    // failing axes, and the empty-message CommandError carries kExitFailed.
    if (!failed.empty()) {
        Output::Error("the IMU of camera " + CameraText(*session) + " failed its self-test: " + failed +
                      " moved outside the limits");
        throw CommandError(kExitFailed, "");
    }
}

}  // namespace

void AddImuCommands(CLI::App& app, Context& context)
{
    // The final empty argument registers `imu` with no callback of its own, since it only groups
    // the subcommands.
    Command* imu = context.addCommand(app, "imu", "The IMU of the maker's QAPE cameras: modes, readings, self-test",
                                       {"kavelo imu enable ispu", "kavelo imu read acc -n 10 --interval 50"}, {});
    imu->details("The inertial unit of the maker's QAPE cameras; any other camera is refused (status 4).\n\n"
                 "imu enable MODE, imu reboot MODE	Put the IMU into disable, ispu or self-test mode (reboot: "
                 "off first) and wait until it reports it.\n\n"
                 "imu read WHAT [-n N] [--interval MS] [--self-test normal|positive|negative]	One line per "
                 "sample (JSON lines with --json) of acc (mg), gyr (dps), temperature (degC), time (s) or ispu; "
                 "N samples (default 1; 0 until interrupted), MS milliseconds apart (default 100, at most "
                 "86400000).  Ctrl-C ends the stream after a whole line, status 130.\n\n"
                 "imu self-test [--acc-min|--acc-max|--gyr-min|--gyr-max N]	Both sensors with the self-test "
                 "off, positive and negative, each axis's move checked against the limits (default 50..1700 mg, "
                 "150..700 dps; at most 16000 mg and 4000 dps); a failed verdict is status 1.");
    // Exactly one subcommand must be given, so a bare `kavelo imu` is a usage error.
    imu->require_subcommand(1);

    // The loop registers enable and reboot with identical options. Each gets its own mode string
    // and captures `reboot` by value.
    for (const bool reboot : {false, true}) {
        // shared_ptr storage outlives this function: CLI11 writes MODE into it at parse time, and
        // the callback, which holds a copy of the pointer, reads it when run.
        auto mode = std::make_shared<std::string>();
        CLI::App* command = context.addCommand(
            *imu, reboot ? "reboot" : "enable",
            reboot ? "Switch the IMU off, then into a mode" : "Put the IMU into a mode and wait until it reports it",
            {reboot ? "kavelo imu reboot self-test" : "kavelo imu enable ispu --json"},
            [&context, reboot, mode] { SwitchMode(context, reboot, *mode); });
        command->add_option("MODE", *mode, "disable, ispu or self-test")
            ->required()
            ->check(CLI::IsMember({"disable", "ispu", "self-test"}));
        context.addCameraOption(*command);
    }

    // Holds the request for the `read` callback, for the same reason the mode string is shared.
    auto request = std::make_shared<ReadRequest>();
    CLI::App* read = context.addCommand(
        *imu, "read", "Read the IMU: one line per sample (JSON lines with --json)",
        {"kavelo imu read temperature", "kavelo imu read acc -n 0 --interval 20 --json",
         "kavelo imu read gyr --self-test positive"},
        [&context, request] { Stream(context, *request); });
    read->add_option("WHAT", request->kind, "acc (mg), gyr (dps), temperature (degC), time (s) or ispu")
        ->required()
        ->check(CLI::IsMember(kKinds));
    // Count is bounded to 0..kMostSamples, where 0 is the "until interrupted" value Samples checks
    // for.
    NumberText::Bound(read->add_option("-n,--count", request->count, "Samples to read (default 1; 0: until interrupted)")
                          ->type_name("N"),
                      0, kMostSamples);
    NumberText::Bound(read->add_option("--interval", request->intervalMs,
                                       "Milliseconds between samples (default 100, at most 86400000: a day)")
                          ->type_name("MS"),
                      0, kDayMs);
    read->add_option("--self-test", request->selfTest, "acc and gyr: the self-test mode to read in (default normal)")
        ->type_name("MODE")
        ->check(CLI::IsMember({"normal", "positive", "negative"}));
    context.addCameraOption(*read);

    auto limits = std::make_shared<ImuSelfTestLimits>();
    CLI::App* selfTest = context.addCommand(
        *imu, "self-test",
        "Read both sensors with the self-test off, positive and negative, and judge how far each axis moved",
        {"kavelo imu self-test", "kavelo imu self-test --acc-min 90 --acc-max 1700 --json"},
        [&context, limits] { SelfTest(context, *limits); });
    // Pairs each limit option with its upper bound, so a single loop can apply the 0..most range
    // to all four.
    const std::vector<std::pair<CLI::Option*, double>> bounds = {
        {selfTest->add_option("--acc-min", limits->accMinimum, "Least move of an accelerometer axis, mg (default 50)"),
         kMostMg},
        {selfTest->add_option("--acc-max", limits->accMaximum,
                              "Largest move of an accelerometer axis, mg (default 1700)"),
         kMostMg},
        {selfTest->add_option("--gyr-min", limits->gyrMinimum, "Least move of a gyroscope axis, dps (default 150)"),
         kMostDps},
        {selfTest->add_option("--gyr-max", limits->gyrMaximum, "Largest move of a gyroscope axis, dps (default 700)"),
         kMostDps},
    };
    for (const auto& [option, most] : bounds)
        NumberText::BoundDecimal(option->type_name("NUMBER"), 0, most);
    context.addCameraOption(*selfTest);
}

}  // namespace kavelo
