/*
 * Adds the intrinsics show and write subcommands. show reads the lens calibration through
 * KvGetIntrinsics and prints it. write checks the image file and the terminal, takes the camera's
 * write lock and asks for confirmation. It then keeps SIGINT, SIGTERM and SIGHUP from ending the
 * program, writes the calibration section with progress and reads the intrinsics back. Both
 * commands answer through the same Answer. The signal handler reports the time left from
 * g_secondsLeft, which the progress callback keeps current.
 */
#include "IntrinsicsCommands.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "CommandError.h"
#include "Decimal.h"
#include "InputFile.h"
#include "JsonObject.h"
#include "KaveloSDK.h"
#include "Names.h"
#include "Progress.h"
#include "SensorSession.h"
#include "Signals.h"

namespace kavelo {

namespace {

// Every float goes through Decimal::Json, and the coefficients become an array in the order the
// library holds them.
rapidjson::Value IntrinsicsJson(const KvIntrinsics& in, JsonObject::Allocator& allocator)
{
    rapidjson::Value coefficients(rapidjson::kArrayType);
    for (const float c : in.coeffs)
        coefficients.PushBack(Decimal::Json(c), allocator);
    JsonObject object(allocator);
    object.add("width", static_cast<int64_t>(in.w))
        .add("height", static_cast<int64_t>(in.h))
        .add("fx", Decimal::Json(in.fx))
        .add("fy", Decimal::Json(in.fy))
        .add("cx", Decimal::Json(in.cx))
        .add("cy", Decimal::Json(in.cy))
        .add("distortion_model", Names::DistortionModel(in.model))
        .add("coefficients", std::move(coefficients));
    return object.take();
}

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

// A nonzero result from the library becomes the session's failure for this action, thrown as a
// CommandError.
KvIntrinsics Read(SensorSession& session)
{
    session.clear();
    KvIntrinsics intrinsics;
    if (KvGetIntrinsics(session.camera(), intrinsics) != 0)
        throw session.failure("read the intrinsics of " + session.describe());
    return intrinsics;
}

// An empty file means the show command: the text has no lead line and the JSON has no file member.
// A write passes its image path, and the text then opens with what was written.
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

// Seconds the write has left by its progress so far; -1 before any.
volatile sig_atomic_t g_secondsLeft = -1;

// Appends the decimal digits of `number` (0 or more) to `line` at `length`; async-signal-safe.
size_t AppendNumber(char* line, size_t length, int number)
{
    // Twelve places hold any non-negative int, whose largest value has ten digits.
    char digits[12];
    size_t count = 0;
    // Digits come out lowest first and are copied back in reverse: 305 is stored as 5, 0, 3 and
    // appended as "305". The do loop makes 0 give "0".
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0 && count < sizeof digits);
    while (count > 0)
        line[length++] = digits[--count];
    return length;
}

void OnSignalDuringWrite(int)
{
    // write can change errno, and the code the signal interrupted may be about to read it, so it
    // is restored on the way out.
    const int saved = errno;
    static const char kStart[] = "\nkavelo: the intrinsics are being written and cannot be stopped safely; the write "
                                 "goes on to its end";
    // The 48 spare bytes hold ", about ", up to twelve digits, " s from now" and the newline,
    // which is 32 at most.
    char line[sizeof kStart + 48];
    // The terminating zero of kStart is not copied.
    size_t length = sizeof kStart - 1;
    std::memcpy(line, kStart, length);
    // The value is read once, so the test and the number printed agree even if the progress
    // callback changes it in between.
    const int left = g_secondsLeft;
    if (left >= 0) {
        static const char kAbout[] = ", about ";
        std::memcpy(line + length, kAbout, sizeof kAbout - 1);
        length = AppendNumber(line, length + sizeof kAbout - 1, left);
        static const char kSeconds[] = " s from now";
        std::memcpy(line + length, kSeconds, sizeof kSeconds - 1);
        length += sizeof kSeconds - 1;
    }
    line[length++] = '\n';
    // The line goes out in one write to standard error; the handler then returns and the write
    // carries on.
    const ssize_t ignored = ::write(STDERR_FILENO, line, length);
    (void)ignored;
    errno = saved;
}

// From the first write to the end of the program, SIGINT, SIGTERM and SIGHUP do not stop it: a
// write cut halfway leaves the calibration section erased. Each is answered with a line saying so;
// the calls of the library that a signal meets are restarted.
void HoldStopSignals()
{
    struct sigaction action {};
    action.sa_handler = OnSignalDuringWrite;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes reads and writes cut by one of these signals start again instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    // These handlers replace whatever was installed before, for the rest of the program.
    for (const int stop : {SIGINT, SIGTERM, SIGHUP})
        sigaction(stop, &action, nullptr);
}

// Asks on the terminal; true for an answer starting with y. A signal at the question ends the
// command with nothing written.
bool Confirm(const std::string& question)
{
    const std::string prompt = question + " [y/N] ";
    // A prompt that cannot be written counts as a no.
    if (::write(STDERR_FILENO, prompt.data(), prompt.size()) < 0)
        return false;
    std::string answer;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        // A read cut by a signal that did not mark the command interrupted is simply tried again.
        if (n < 0 && errno == EINTR && !Signals::Interrupted())
            continue;
        if (Signals::Interrupted())
            throw CommandError(kExitInterrupted, "interrupted; nothing written");
        // End of input or a read error ends the answer the same way a newline does, so an empty or
        // closed standard input answers no.
        if (n <= 0 || c == '\n')
            break;
        answer += c;
    }
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

void Write(Context& context, const std::string& path, bool yes)
{
    InputFile::Check(path);  // a missing image or a folder, before any device is touched
    // The question is read from standard input and asked on standard error, so both must be
    // terminals.
    const bool terminal = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;
    if (!yes && !terminal)
        throw CommandError(kExitUsage, "writing the intrinsics needs --yes when no terminal can ask; nothing written");
    SensorSession session(context);
    std::string holder;
    session.clear();
    // The lock is held through the write and the read-back and released when Write returns. When
    // it cannot be taken, holder names who has it.
    const std::shared_ptr<void> lock = KvLockCameraForWrite(session.camera(), holder);
    if (!lock)
        throw CommandError(kExitFailed, session.describe() + " is being written by " +
                                            (holder.empty() ? "another process" : holder));
    // A no ends the command with kExitFailed while the stop signals still work as usual.
    if (!yes && !Confirm("Write the calibration section of " + path + " into " + session.describe() + "?"))
        throw CommandError(kExitFailed, "not confirmed; nothing written");
    // From here on a stop signal only prints its line. The check below ends the command, with
    // nothing written, if Signals recorded a stop before the handlers changed.
    HoldStopSignals();
    if (Signals::Interrupted())
        throw CommandError(kExitInterrupted, "interrupted; nothing written");
    session.clear();
    // The block finishes the progress bar before any failure message or the answer is printed.
    int result = 0;
    {
        // Only the calibration section of the image is written: no byte count to show.
        Progress progress("writing the intrinsics", 0, context.json());
        // The bar is silenced only by --json here. Each percent also refreshes g_secondsLeft, so
        // the handler's line gives the time as of the last report.
        result = KvWriteIntrinsicsFromBinaryWithProgress(session.camera(), path, [&progress](int percent) {
            progress.update(percent);
            g_secondsLeft = progress.secondsLeft();
        });
        progress.finish();
    }
    if (result != 0)
        throw session.failure("write the calibration section of " + path + " into " + session.describe());
    KvIntrinsics written;
    // A failed read-back keeps its exit status, but its message is prefixed to say that the write
    // itself went through.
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
    // Exactly one of show and write must be named; intrinsics on its own runs nothing.
    intrinsics->require_subcommand(1);

    CLI::App* show = context.addCommand(
        *intrinsics, "show", "Print the lens calibration the camera holds: image size, focal length, principal point "
                             "and distortion coefficients",
        {"kavelo intrinsics show -c 1", "kavelo intrinsics show -c 1 --json"}, [&context] {
            SensorSession session(context);
            Answer(context, session, Read(session), "");
        });
    context.addCameraOption(*show);

    // These are static because CLI11 fills them while parsing, after this function has returned,
    // and the write lambda reads them then.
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
