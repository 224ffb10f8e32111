// The names a user gives kavelo for the files it writes and reads: "-", /dev/stdout, /dev/fd/1 and
// /proc/self/fd/1 are standard output, /dev/stderr and /dev/fd/2 standard error, for every
// command that writes a file, run from a shell with standard error appended to a log as scripts
// run it; an answer that cannot be written is a failure; an output that cannot be opened is found
// before the camera is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "output/OutputPath.h"
#include "SensorTestbed.h"
#include "harness/BuildTree.h"

namespace {
namespace kavelo_output_paths {

using kavelo::OutputPath;
using kavelotest::RunOptions;
using kavelotest::RunResult;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using sensortest::Slurp;

// 640 by 480 pixels at 2 bytes each comes to 614400 bytes. The capture writers have no mark, so
// their runs are judged by the answer or the log holding this many bytes.
constexpr size_t kYuyvFrameBytes = 640 * 480 * 2;  // one frame of the UVC camera's first format
// This text is written into a file before a run, so a test can tell a file that was appended to
// from one that was emptied: it must still begin the file afterwards.
const std::string kEarlier = "a line the log held before\n";
// Every writer is run once with each of these names, and the program must treat each one as its
// own standard output.
const std::vector<std::string> kAnswerNames = {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1",
                                               "/proc/thread-self/fd/1"};

// A command that writes a file, NAME standing for the name it is given, and a text only its file
// holds.
struct Writer {
    std::string command;
    // An empty mark means the file is raw frame data with no text to search for, so those writers
    // are checked by size instead.
    std::string mark;
};

// The commands run in the working folder, where SetUp has already written dump.bin. The export
// row's mark is built with an explicit length of 14 so that it keeps the NUL after the 13 visible
// characters; the plain literal constructor would stop at that NUL.
const std::vector<Writer> kWriters = {
    {"controls save -c 1 NAME", "\"format\": \"kavelo-controls\""},
    {"sensor-config export -c 1 NAME", std::string("DRO Simulated\0", 14)},  // the dump's header
    {"sensor-config decode dump.bin NAME", "\"ProductName\""},
    {"capture -c 0 -n 1 -o NAME", ""},
    {"capture -c 0 -n 1 --metadata NAME", "\"sequence\""},
};

// The words of `line`, split at spaces.
std::vector<std::string> Words(const std::string& line)
{
    // Words splits at every single space with no quoting, so no name here may hold a space. "a  b"
    // gives "a", "" and "b", a single trailing space adds no empty word, and an empty line gives
    // no words at all.
    std::vector<std::string> words;
    for (size_t at = 0; at < line.size();) {
        // find returns npos once no space is left, and min turns that into the line's end, so the
        // last word is taken whole.
        const size_t end = std::min(line.find(' ', at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// A command line and what the program says to it.
struct Said {
    std::string command;
    std::string said;
};

// Only the first NAME is replaced, and text with no NAME comes back unchanged. Each command in
// this file holds exactly one NAME.
std::string Replaced(std::string text, const std::string& name)
{
    const size_t at = text.find("NAME");
    return at == std::string::npos ? text : text.replace(at, 4, name);
}

// SetUp exports dump.bin from camera 1 before each test, because the decode writers and several of
// the tests read that file.
class KaveloOutputPaths : public sensortest::SensorTestbed {
protected:
    void SetUp() override
    {
        SensorTestbed::SetUp();
        // A failed export is a fatal failure in SetUp, so the test body does not run without
        // dump.bin.
        ASSERT_EQ(kavelo({"sensor-config", "export", "-c", "1", "dump.bin"}).status, 0);
    }

    // Runs `script` with /bin/sh in the working folder, $KAVELO the program, with the machine's
    // environment.
    RunResult shell(const std::string& script, RunOptions options = {})
    {
        // The shell receives the simulated machine's environment, then the testbed's own entries,
        // then KAVELO. Scripts therefore call the program as "$KAVELO", and it sees the same
        // simulated cameras as kavelo() runs do.
        options.workingFolder = folder;
        options.environment = simulated->environment();
        options.environment.insert(options.environment.end(), environment.begin(), environment.end());
        options.environment.push_back(std::string("KAVELO=") + KAVELO_PROGRAM);
        const RunResult result = kavelotest::RunProgram("/bin/sh", {"-c", script}, options);
        // A shell that runs out of time counts as a failure, but its result is still returned so
        // the caller's checks can report what it printed.
        EXPECT_FALSE(result.timedOut);
        return result;
    }

    // `command` run as `kavelo command >answer 2>>app.log`, the log holding a line already.
    RunResult intoLog(const std::string& command)
    {
        // The temporary ofstream truncates app.log, writes kEarlier, and closes at the end of the
        // statement, before the shell opens the file to append.
        std::ofstream(file("app.log"), std::ios::trunc) << kEarlier;
        ::unlink(file("answer").c_str());
        // answer was removed just before this, so a run that writes nothing leaves no stale answer
        // behind. The >answer redirection creates it afresh, while 2>> appends standard error
        // after kEarlier.
        return shell("\"$KAVELO\" " + command + " >answer 2>>app.log");
    }
};

// ---- the names of the answer stream -------------------------------------------------------

TEST(KaveloOutputPath, NamesOfTheStandardStreamsAreToldFromFiles)
{
    // Resolve is given 7 as the answer's descriptor, so /dev/fd/7 counts as the answer while
    // /dev/fd/8 and /dev/fd/0 are plain files. A /proc path with this process's own pid counts as
    // self, and pid 1 does not.
    const struct {
        std::string name;
        OutputPath::Target target;
    } rows[] = {
        {"-", OutputPath::Target::kAnswer},
        {"/dev/stdout", OutputPath::Target::kAnswer},
        {"/dev/fd/1", OutputPath::Target::kAnswer},
        {"/proc/self/fd/1", OutputPath::Target::kAnswer},
        {"/proc/thread-self/fd/1", OutputPath::Target::kAnswer},
        {"/proc/" + std::to_string(::getpid()) + "/fd/1", OutputPath::Target::kAnswer},
        {"/dev/fd/../fd/1", OutputPath::Target::kAnswer},
        {"/dev/fd/7", OutputPath::Target::kAnswer},  // the answer's own descriptor
        {"/dev/stderr", OutputPath::Target::kStandardError},
        {"/dev/fd/2", OutputPath::Target::kStandardError},
        {"/proc/self/fd/2", OutputPath::Target::kStandardError},
        {"/dev/fd/0", OutputPath::Target::kFile},
        {"/dev/fd/8", OutputPath::Target::kFile},
        {"/dev/null", OutputPath::Target::kFile},
        {"out.json", OutputPath::Target::kFile},
        {"1", OutputPath::Target::kFile},
        {"fd/1", OutputPath::Target::kFile},
        {"/tmp/fd/1", OutputPath::Target::kFile},
        {"/proc/1/fd/1", OutputPath::Target::kFile},  // another process's
        {"--", OutputPath::Target::kFile},
    };
    for (const auto& row : rows)
        EXPECT_EQ(OutputPath::Resolve(row.name, 7), row.target) << row.name;
}

// The links are made in a fresh folder from mkdtemp, and Resolve follows them. A link to a link,
// and a relative link read against the link's own folder, both still reach standard output, while
// a link to itself resolves to a plain file.
TEST(KaveloOutputPath, ALinkToStandardOutputIsStandardOutput)
{
    char made[] = "/tmp/kavelo-test-links-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const std::string folder = made;
    const struct {
        std::string link;
        std::string target;
        OutputPath::Target expected;
    } rows[] = {
        {"out", "/dev/stdout", OutputPath::Target::kAnswer},
        {"twice", folder + "/out", OutputPath::Target::kAnswer},
        {"relative", "out", OutputPath::Target::kAnswer},
        {"log", "/dev/stderr", OutputPath::Target::kStandardError},
        {"plain", "/dev/null", OutputPath::Target::kFile},
        {"loop", folder + "/loop", OutputPath::Target::kFile},
    };
    for (const auto& row : rows) {
        // Each link is made and resolved in turn, so the "twice" and "relative" rows find "out"
        // already in place. Reordering the rows would break them.
        ASSERT_EQ(::symlink(row.target.c_str(), (folder + "/" + row.link).c_str()), 0) << row.link;
        EXPECT_EQ(OutputPath::Resolve(folder + "/" + row.link, -1), row.expected) << row.link;
    }
    for (const auto& row : rows)
        ::unlink((folder + "/" + row.link).c_str());
    ::rmdir(made);
}

// Every writer is run with every answer name, twenty-five runs in all, with standard output sent
// to answer and standard error appended to app.log. The file's contents must reach answer, and the
// log must keep kEarlier at its start, stay under 2048 bytes, and never hold the mark.
TEST_F(KaveloOutputPaths, EveryNameOfStandardOutputPutsTheFileInTheAnswerAndNotInTheLog)
{
    for (const Writer& writer : kWriters) {
        for (const std::string& name : kAnswerNames) {
            SCOPED_TRACE(Replaced(writer.command, name));
            const RunResult run = intoLog(Replaced(writer.command, name));
            // On failure the log is printed, since standard error went there and not into run.err.
            ASSERT_EQ(run.status, 0) << Slurp(file("app.log"));
            const std::string answer = Slurp(file("answer"));
            const std::string log = Slurp(file("app.log"));
            EXPECT_THAT(log, StartsWith(kEarlier));  // appended to, never emptied
            EXPECT_LT(log.size(), 2048u);
            if (writer.mark.empty()) {
                // A capture to standard output must be exactly one frame, with nothing else mixed
                // into the answer.
                EXPECT_EQ(answer.size(), kYuyvFrameBytes);
                continue;
            }
            EXPECT_THAT(answer, HasSubstr(writer.mark));
            EXPECT_THAT(log, Not(HasSubstr(writer.mark)));
        }
    }
}

// Here the program's standard output is opened to append to a file that already holds kEarlier.
// Afterwards the file must still begin with kEarlier and must have grown, so writing to "-" or
// /dev/stdout kept what was there.
TEST_F(KaveloOutputPaths, StandardOutputAppendedToIsNotEmptied)
{
    for (const Writer& writer : kWriters) {
        for (const std::string& name : {std::string("-"), std::string("/dev/stdout")}) {
            SCOPED_TRACE(Replaced(writer.command, name));
            std::ofstream(file("answer"), std::ios::trunc) << kEarlier;
            // Standard error is discarded so that only the answer file is judged.
            const RunResult run = shell("\"$KAVELO\" " + Replaced(writer.command, name) + " >>answer 2>/dev/null");
            ASSERT_EQ(run.status, 0);
            EXPECT_THAT(Slurp(file("answer")), StartsWith(kEarlier));
            EXPECT_GT(Slurp(file("answer")).size(), kEarlier.size());
        }
    }
}

TEST_F(KaveloOutputPaths, NamesOfStandardErrorAppendToTheLog)
{
    for (const Writer& writer : kWriters) {
        // The braces form an initializer_list of const char*, and each element becomes a
        // std::string on its own pass. A capture must add at least one frame's bytes to the log
        // after kEarlier.
        for (const std::string name : {"/dev/stderr", "/dev/fd/2", "/proc/self/fd/2"}) {
            SCOPED_TRACE(Replaced(writer.command, name));
            const RunResult run = intoLog(Replaced(writer.command, name));
            ASSERT_EQ(run.status, 0) << Slurp(file("app.log"));
            const std::string log = Slurp(file("app.log"));
            EXPECT_THAT(log, StartsWith(kEarlier));
            if (writer.mark.empty()) {
                EXPECT_GE(log.size(), kEarlier.size() + kYuyvFrameBytes);
                continue;
            }
            EXPECT_THAT(log, HasSubstr(writer.mark));
            EXPECT_THAT(Slurp(file("answer")), Not(HasSubstr(writer.mark)));
        }
    }
}

// With --json the answer stream carries the JSON reply, so also sending the written file there is
// refused as usage. Every answer name gives status 2 and a message about --json.
TEST_F(KaveloOutputPaths, JsonAnswerAndAFileOnStandardOutputAreAUsageError)
{
    for (const std::string command : {"controls save -c 1 NAME --json", "sensor-config export -c 1 NAME --json",
                                      "sensor-config decode dump.bin NAME --json", "capture -c 0 -o NAME --json"}) {
        for (const std::string& name : kAnswerNames) {
            SCOPED_TRACE(Replaced(command, name));
            const RunResult run = shell("\"$KAVELO\" " + Replaced(command, name));
            EXPECT_EQ(run.status, 2) << run.err;
            EXPECT_THAT(run.err, HasSubstr("--json has no room there"));
        }
    }
}

// ---- "-" to read from standard input ------------------------------------------------------

TEST_F(KaveloOutputPaths, DashReadsControlsAndProfilesFromStandardInput)
{
    // cam.json and profile.json are first written by name, then fed back through "-" both from a
    // redirected file and through a pipe. Standard input must be read the same either way.
    ASSERT_EQ(kavelo({"controls", "save", "-c", "1", "cam.json"}).status, 0);
    ASSERT_EQ(kavelo({"sensor-config", "decode", "dump.bin", "profile.json"}).status, 0);
    const Said rows[] = {
        {"\"$KAVELO\" controls load -c 1 - <cam.json", "controls from - into 1 DRO Simulated"},
        {"cat cam.json | \"$KAVELO\" controls load -c 1 -", "controls from - into 1 DRO Simulated"},
        {"\"$KAVELO\" profile activate -c 1 image-processing - <profile.json", "applied image-processing of -"},
        {"cat profile.json | \"$KAVELO\" profile activate -c 1 image-processing -", "applied image-processing of -"},
    };
    for (const auto& row : rows) {
        const RunResult run = shell(row.command);
        EXPECT_EQ(run.status, 0) << row.command << "\n" << run.err;
        EXPECT_THAT(run.out, HasSubstr(row.said)) << row.command;
    }
    // Files read by name only say so: nothing reads standard input for them.
    for (const std::string command : {"firmware check -", "firmware product-info -c 1 -", "routes show -",
                                      "intrinsics write -c 1 - --yes", "sensor-config decode - out.json"}) {
        // Each of these commands takes its file by name only. Given "-", it must end with status 4
        // and the same message instead of reading cam.json from standard input.
        const RunResult run = shell("\"$KAVELO\" " + command + " <cam.json");
        EXPECT_EQ(run.status, 4) << command << "\n" << run.err;
        EXPECT_THAT(run.err, HasSubstr("kavelo: cannot read -: this command reads a file by name, not standard input"))
            << command;
    }
    // out.json must not exist afterwards, so the decode that was given "-" as input refused before
    // creating its output.
    EXPECT_NE(::access(file("out.json").c_str(), F_OK), 0);
    // An empty standard input to profile load is refused with status 4 as holding no JSON
    // document.
    const RunResult empty = shell("\"$KAVELO\" profile load -c 1 - </dev/null");
    EXPECT_EQ(empty.status, 4) << empty.err;
    EXPECT_THAT(empty.err, HasSubstr("refused -: no JSON document"));
}

// ---- an answer that cannot be written ------------------------------------------------------

TEST_F(KaveloOutputPaths, AnAnswerThatCannotBeWrittenIsAFailure)
{
    // With only 4 bytes of the answer taken, every command here must end with status 1 and a
    // "kavelo:" message. That includes help text, listings, and files sent to standard output by
    // any name, and in every case the answer holds at most those 4 bytes.
    RunOptions full;
    full.fileSizeLimit = 4;  // a disk that takes 4 bytes of the answer
    for (const std::string command :
         {"list", "list --json", "formats -c 0", "controls -c 1", "info -c 1", "--help", "--version", "info --help",
          "controls save -c 1 -", "controls save -c 1 /dev/stdout", "sensor-config export -c 1 -",
          "sensor-config decode dump.bin -", "capture -c 0 -n 1 -o -", "capture -c 0 -n 1",
          "capture -c 0 -n 1 --metadata /dev/fd/1"}) {
        const RunResult run = shell("\"$KAVELO\" " + command + " >answer", full);
        EXPECT_EQ(run.status, 1) << command << "\n" << run.err;
        EXPECT_THAT(run.err, HasSubstr("kavelo: ")) << command;
        EXPECT_LE(Slurp(file("answer")).size(), 4u) << command;
    }
}

// Once the reader of standard output is gone, a file written to any name of standard output ends
// the command with status 141 and no "cannot write" message.
TEST_F(KaveloOutputPaths, AFileOnStandardOutputWhoseReaderWentAwayEndsQuietly)
{
    RunOptions closed;
    closed.closedOutput = true;
    for (const std::string command : {"controls save -c 1 -", "controls save -c 1 /dev/stdout",
                                      "sensor-config export -c 1 /dev/fd/1", "sensor-config decode dump.bin -",
                                      "capture -c 0 -n 1 -o /proc/self/fd/1", "capture -c 0 -n 1 --metadata -"}) {
        // Words turns the command into an argument list for kavelo() directly, with no shell in
        // between.
        const RunResult run = kavelo(Words(command), closed);
        EXPECT_EQ(run.status, 141) << command << "\n" << run.err;
        EXPECT_THAT(run.err, Not(HasSubstr("cannot write"))) << command;
    }
}

// ---- outputs checked before the camera is opened -------------------------------------------

TEST_F(KaveloOutputPaths, AnOutputThatCannotBeOpenedIsFoundBeforeTheCamera)
{
    // Camera 9 does not exist: a command that opened it first would end 3, "no camera matches".
    ASSERT_EQ(::mkdir(file("folder").c_str(), 0700), 0);
    // Each output is a path under a missing folder, a folder itself, or a path under a regular
    // file. Status 1 together with "cannot write" and the system's reason shows the output was
    // checked before camera 9 was looked for.
    const Said rows[] = {
        {"controls save -c 9 none/cam.json", "cannot write none/cam.json: No such file or directory"},
        {"controls save -c 9 folder", "cannot write folder: Is a directory"},
        {"controls save -c 9 dump.bin/cam.json", "cannot write dump.bin/cam.json: Not a directory"},
        {"sensor-config export -c 9 none/d.bin", "cannot write none/d.bin: No such file or directory"},
        {"sensor-config decode dump.bin none/d.json", "cannot write none/d.json: No such file or directory"},
        {"capture -c 9 -n 1 -o none/f.raw", "cannot write none/f.raw: No such file or directory"},
        {"capture -c 9 -n 1 -o none/f-#.png", "cannot write none/f-#.png: No such file or directory"},
        {"capture -c 9 -n 1 -o folder", "cannot write folder: Is a directory"},
        {"capture -c 9 -n 1 --metadata none/m.csv", "cannot write none/m.csv: No such file or directory"},
    };
    for (const auto& row : rows) {
        const RunResult run = kavelo(Words(row.command));
        EXPECT_EQ(run.status, 1) << row.command << "\n" << run.err;
        EXPECT_THAT(run.err, HasSubstr("kavelo: " + row.said)) << row.command;
    }
    ::rmdir(file("folder").c_str());
}

// ---- the decoded document ------------------------------------------------------------------

TEST_F(KaveloOutputPaths, TheDecodedDocumentEndsWithALineEnd)
{
    // A file written by name must end in exactly one newline, and decoding to "-" must put byte
    // for byte the same text on standard output.
    ASSERT_EQ(kavelo({"sensor-config", "decode", "dump.bin", "profile.json"}).status, 0);
    const std::string written = Slurp(file("profile.json"));
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), '\n');
    // The last two bytes must not both be newlines, so no blank line follows the document.
    EXPECT_NE(written.substr(written.size() - 2), "\n\n");
    const RunResult answer = kavelo({"sensor-config", "decode", "dump.bin", "-"});
    ASSERT_EQ(answer.status, 0) << answer.err;
    EXPECT_EQ(answer.out, written);
}

}  // namespace kavelo_output_paths
}  // namespace
