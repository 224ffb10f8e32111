// The dump writers of the three camera families on the simulated boards: the whole file byte for
// byte against what the devices hold, exports cut short by a failed read, and the public sensor
// functions' camera checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <regex>

#include "KvSensorApi.h"
#include "SensorConfigFiles.h"
#include "harness/DescriptorOutput.h"
#include "harness/FullFifo.h"
#include "harness/LogCapture.h"
#include "harness/SigpipeState.h"
#include "harness/SlowReader.h"
#include "models/KvDRACamera.h"
#include "models/KvDROCamera.h"
#include "models/KvQAPUCamera.h"
#include "models/ModelBoards.h"

namespace {

using namespace modeltest;
using namespace sensorconfig;

struct Range {
    uint16_t first;
    uint16_t last;
};

// The MCU's identity, control, IMU control, boot-data and magnetometer ranges, in dump order.
const std::vector<Range> kMcuRanges = {
    {0x3000, 0x300A}, {0x3100, 0x318E}, {0x5000, 0x503E}, {0x4000, 0x414E}, {0x5100, 0x513E}};

std::string Header(const std::string& name)
{
    std::string header(79, '\0');
    header.replace(0, std::min<std::size_t>(name.size(), 63), name.substr(0, 63));
    header.resize(79, '\0');
    header.replace(64, 6, "26.9.1");
    return header;
}

std::string Record(uint16_t address, const Bytes& value)
{
    return std::string{static_cast<char>(address & 0xFF), static_cast<char>(address >> 8), static_cast<char>(value[0]),
                       static_cast<char>(value[1])};
}

// Every register byte of the MCU from 0x3000 to 0x51FF differs from its neighbours.
void FillMcu(kvtest::MakerMcuModel& mcu, uint8_t seed)
{
    for (uint32_t a = 0x3000; a < 0x5200; ++a)
        mcu.set(a, static_cast<uint8_t>(a * 7 + (a >> 8) + seed));
}

// What the MCU holds over its ranges, up to (not including) `stopAt`.
std::string McuRecords(kvtest::MakerMcuModel& mcu, uint16_t stopAt = 0)
{
    std::string records;
    for (const Range& range : kMcuRanges)
        for (uint32_t a = range.first; a <= range.last; a += 2) {
            if (a == stopAt)
                return records;
            records += Record(static_cast<uint16_t>(a), mcu.get(a, 2));
        }
    return records;
}

// The series configuration of the decoding test. Its variable is set before the test bed exists:
// umockdev's worker thread calls getenv(), which a variable added while it runs can pull the
// environment from under.
struct SeriesConfigBeforeTestbed {
    ConfigFolder seriesConfig{kSeriesConfig};
};

class DumpWriters : private SeriesConfigBeforeTestbed, public BoardsTest {
protected:
    void SetUp() override
    {
        BoardsTest::SetUp();
        if (IsSkipped())
            return;
        FillMcu(*mcu, 0);
        otherMcu = std::make_shared<kvtest::MakerMcuModel>(ap1302);
        FillMcu(*otherMcu, 0x55);
        bus->plug(0x3C, otherMcu);
    }

    std::shared_ptr<KvCamera> Dro(const std::string& name = "DRO-AR0234")
    {
        auto camera = std::make_shared<KvDROCamera>(UsbRecord(KVCAM_PRODUCT_TYPE_QAPU, name));
        OpenQuietly(*camera);
        return camera;
    }
    // On the MCU at 0x3C, so only the camera record's address finds it.
    std::shared_ptr<KvCamera> Qapu(const std::string& name = "QAPU-AR0234-C")
    {
        cameraInfo record = MipiRecord(0x3C);
        record.productName = name;
        auto camera = std::make_shared<KvQAPUCamera>(record);
        OpenQuietly(*camera);
        return camera;
    }
    std::shared_ptr<KvCamera> Dra(const std::string& name = "DRA-AR0234")
    {
        auto camera = std::make_shared<KvDRACamera>(UsbRecord(KVCAM_PRODUCT_TYPE_QAPO, name));
        OpenQuietly(*camera);
        return camera;
    }

    std::shared_ptr<kvtest::MakerMcuModel> otherMcu;
    TempFolder files;
};

struct McuCase {
    const char* name;
    bool mipi;
    uint16_t failingRegister;
    std::size_t size;
    int result;
};

void PrintTo(const McuCase& c, std::ostream* os) { *os << c.name; }

class McuBoardDump : public DumpWriters, public ::testing::WithParamInterface<McuCase> {};

TEST_P(McuBoardDump, HoldsTheMcuRangesByteForByte)
{
    const McuCase& c = GetParam();
    kvtest::MakerMcuModel& device = c.mipi ? *otherMcu : *mcu;
    if (c.failingRegister != 0)
        device.refuseReadsAt(c.failingRegister);
    auto camera = c.mipi ? Qapu() : Dro();
    const std::string name = c.mipi ? "QAPU-AR0234-C" : "DRO-AR0234";

    EXPECT_EQ(KvExportSensorConfig(camera, files / "dump.bin"), c.result);
    const std::string file = ReadFile(files / "dump.bin");
    EXPECT_EQ(file.size(), c.size);
    EXPECT_EQ(file, Header(name) + McuRecords(device, c.failingRegister));
}

const McuCase kMcuCases[] = {
    {"DroWhole", false, 0, 1319, 0},
    {"QapuWhole", true, 0, 1319, 0},
    {"DroReadFailingAtHeight", false, 0x3102, 107, -1},
    {"QapuReadFailingAtTheProfile", true, 0x4100, 79 + (6 + 72 + 32 + 128) * 4, -1},
    {"DroReadFailingAtTheFirstRegister", false, 0x3000, 79, -1},
};

INSTANTIATE_TEST_SUITE_P(Boards, McuBoardDump, ::testing::ValuesIn(kMcuCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DumpWriters, ProductNameFieldKeepsSixtyThreeCharacters)
{
    const struct {
        std::string name;
        std::string field;
    } cases[] = {
        {std::string(70, 'Q'), std::string(63, 'Q') + std::string(1, '\0')},
        {"", std::string(64, '\0')},
        {std::string(63, 'Q'), std::string(63, 'Q') + std::string(1, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        EXPECT_EQ(KvExportSensorConfig(Dro(c.name), files / "dump.bin"), 0);
        const std::string file = ReadFile(files / "dump.bin");
        EXPECT_EQ(file.substr(0, 64), c.field);
        EXPECT_EQ(file.substr(64, 15), std::string("26.9.1") + std::string(9, '\0'));
    }
}

// The QAPO walk: each named register with the registers up to the end of its widest field;
// header registers from the EEPROM at 0x54, the others from the ISP at 0x3D.
struct QapoRange {
    bool eeprom;
    uint16_t first;
    uint16_t last;
};

const std::vector<QapoRange> kQapoRanges = {
    {true, 0x0000, 0x0002},  {true, 0x0002, 0x0004},  {true, 0x0004, 0x0014},  {true, 0x0014, 0x0054},
    {true, 0x0054, 0x0064},  {true, 0x0064, 0x0066},  {true, 0x0066, 0x0068},  {true, 0x0068, 0x006A},
    {true, 0x006A, 0x006C},  {true, 0x006C, 0x0070},  {true, 0x0072, 0x0074},  {true, 0x0074, 0x0078},
    {true, 0x0078, 0x007A},  {true, 0x007A, 0x007C},  {true, 0x007C, 0x007E},  {false, 0x100C, 0x100E},
    {false, 0x1010, 0x1012}, {false, 0x1016, 0x1018}, {false, 0x1018, 0x101A}, {false, 0x118C, 0x118E},
    {false, 0x118E, 0x1190}, {false, 0x2000, 0x2002}, {false, 0x2002, 0x2004}, {false, 0x2012, 0x2014},
    {false, 0x2020, 0x2022}, {false, 0x2024, 0x2028}, {false, 0x2028, 0x202C}, {false, 0x5002, 0x5004},
    {false, 0x5006, 0x5008}, {false, 0x500C, 0x5010}, {false, 0x501A, 0x501C}, {false, 0x5100, 0x5102},
    {false, 0x510A, 0x510C}, {false, 0x5440, 0x5442}, {false, 0x6034, 0x6036}, {false, 0x6132, 0x6134},
    {false, 0x7000, 0x7002}, {false, 0x7002, 0x7004}, {false, 0x7006, 0x7008}, {false, 0x700A, 0x700C},
    {false, 0x700C, 0x700E}, {false, 0x7010, 0x7012},
};

class QapoBoardDump : public DumpWriters {
protected:
    void FillQapo()
    {
        Bytes memory;
        for (unsigned i = 0; i < 0x100; ++i)
            memory.push_back(static_cast<uint8_t>(0x80 + i * 3));
        eeprom->fill(0, memory);
        // The ISP answers the header's addresses too, with other values.
        for (uint32_t reg = 0; reg < 0x100; reg += 2)
            ap1302->setRegister(static_cast<uint16_t>(reg), static_cast<uint16_t>(0xE000 + reg));
        for (const QapoRange& range : kQapoRanges)
            for (uint32_t reg = range.first; !range.eeprom && reg <= range.last; reg += 2)
                ap1302->setRegister(static_cast<uint16_t>(reg), static_cast<uint16_t>(reg * 3 + 0x0101));
    }
    // Up to (not including) `stopAt`; all of them for -1.
    std::string QapoRecords(long stopAt = -1)
    {
        const Bytes memory = eeprom->memory(0, 0x100);
        std::string records;
        for (const QapoRange& range : kQapoRanges)
            for (uint32_t reg = range.first; reg <= range.last; reg += 2) {
                if (static_cast<long>(reg) == stopAt)
                    return records;
                const uint16_t isp = ap1302->registerValue(static_cast<uint16_t>(reg));
                const Bytes value = range.eeprom ? Bytes{memory[reg], memory[reg + 1]}
                                                 : Bytes{static_cast<uint8_t>(isp >> 8), static_cast<uint8_t>(isp)};
                records += Record(static_cast<uint16_t>(reg), value);
            }
        return records;
    }
};

TEST_F(QapoBoardDump, WalksTheQapoRegistersByteForByte)
{
    FillQapo();
    EXPECT_EQ(KvExportSensorConfig(Dra(), files / "dump.bin"), 0);
    EXPECT_EQ(ReadFile(files / "dump.bin"), Header("DRA-AR0234") + QapoRecords());
}

TEST_F(QapoBoardDump, ReadFailingAtTheFormatLeavesTheRecordsBefore)
{
    FillQapo();
    ap1302->refuse(0x2012, 1, EREMOTEIO, kvtest::AP1302Model::Direction::Reads);
    EXPECT_EQ(KvExportSensorConfig(Dra(), files / "dump.bin"), -1);
    EXPECT_EQ(ReadFile(files / "dump.bin"), Header("DRA-AR0234") + QapoRecords(0x2012));
}

// An exported dump holds every register the decoder of its series reads.
TEST_F(DumpWriters, ExportsDecodeWithoutMissingFields)
{
    const struct {
        const char* name;
        std::function<std::shared_ptr<KvCamera>()> camera;
    } cases[] = {
        {"DRO", [this] { return Dro(); }},
        {"QAPU", [this] { return Qapu(); }},
        {"DRA", [this] { return Dra(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(KvExportSensorConfig(c.camera(), files / "dump.bin"), 0);
        kvtest::LogCapture log;
        ASSERT_EQ(KvDecodeSensorConfig(files / "dump.bin", files / "dump.json"), 0);
        for (const auto& record : log.records())
            EXPECT_LT(record.level, KV_LOG_LEVEL_WARN) << record.message;
        EXPECT_THAT(ReadFile(files / "dump.json"), ::testing::HasSubstr("\"MIPIFreq\": "));
    }
}

TEST_F(DumpWriters, UnwritablePathIsRefused)
{
    auto camera = Dro();
    kvtest::LogCapture log;
    EXPECT_EQ(KvExportSensorConfig(camera, files / "missing/dump.bin"), -1);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(WithoutLine(log.messages()[0]),
              "[ExportSensorConfig] Fail to write the sensor binary config file. Please ensure the config path is "
              "correct.");
    EXPECT_TRUE(xu->requests().empty());
}

// A file-size limit of 100 bytes: the writes past it fail (SIGXFSZ ignored, as a daemon may run).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit limited = old;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old{};
    void (*oldHandler)(int) = SIG_DFL;
};

// A dump the file system refuses part of is a failure, not a short file reported as written.
TEST_F(DumpWriters, AWriteTheFileRefusesFails)
{
    const struct {
        const char* name;
        std::function<std::shared_ptr<KvCamera>()> camera;
    } cases[] = {
        {"DRO", [this] { return Dro(); }},
        {"QAPU", [this] { return Qapu(); }},
        {"DRA", [this] { return Dra(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = c.camera();
        kvtest::LogCapture log;
        int result = 0;
        {
            FileSizeLimit limit(100);
            result = KvExportSensorConfig(camera, files / "dump.bin");
        }
        EXPECT_EQ(result, -1);
        EXPECT_THAT(WithoutLines(log.messages()), ::testing::ElementsAre("[ExportSensorConfig] Fail to write binary file."));
        EXPECT_LE(ReadFile(files / "dump.bin").size(), 100u);
    }
}

constexpr const char* kOpenRefusal =
    "[ExportSensorConfig] Fail to write the sensor binary config file. Please ensure the config path is correct.";

volatile std::sig_atomic_t sigpipeHandled = 0;

void CountSigpipe(int) { sigpipeHandled = 1; }

// The caller's SIGPIPE as a row sets it (the test bed's GLib ignores it process-wide), restored
// when the row ends.
class CallerSigpipe {
public:
    enum class State { kDefault, kHandler, kBlocked };

    explicit CallerSigpipe(State state)
    {
        struct sigaction action {};
        action.sa_handler = state == State::kHandler ? CountSigpipe : SIG_DFL;
        sigaction(SIGPIPE, &action, &oldAction);
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        pthread_sigmask(state == State::kBlocked ? SIG_BLOCK : SIG_UNBLOCK, &pipeOnly, &oldMask);
        sigpipeHandled = 0;
    }
    ~CallerSigpipe()
    {
        pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
        sigaction(SIGPIPE, &oldAction, nullptr);
    }
    CallerSigpipe(const CallerSigpipe&) = delete;
    CallerSigpipe& operator=(const CallerSigpipe&) = delete;

private:
    struct sigaction oldAction {};
    sigset_t oldMask;
};

// A FIFO at the dump path whose reader goes while the dump waits to be written: the export ends
// with -1 and the write message instead of its process being killed by SIGPIPE, and the caller's
// signals stay as they were, whatever they were. A reader that takes its time gets the dump byte
// for byte.
TEST_F(DumpWriters, AFifoWhoseReaderGoesFailsTheExport)
{
    const struct {
        const char* name;
        std::function<std::shared_ptr<KvCamera>()> camera;
        CallerSigpipe::State signals;
    } cases[] = {
        {"DRO, SIGPIPE at its default action", [this] { return Dro(); }, CallerSigpipe::State::kDefault},
        {"QAPU, a handler for SIGPIPE", [this] { return Qapu(); }, CallerSigpipe::State::kHandler},
        {"DRA, SIGPIPE blocked", [this] { return Dra(); }, CallerSigpipe::State::kBlocked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = c.camera();
        kvtest::FullFifo fifo(files / "dump.bin");
        ASSERT_TRUE(fifo.ready());
        fifo.start(kvtest::FullFifo::Reader::kGoes, std::chrono::seconds(20));
        kvtest::LogCapture log;
        {
            CallerSigpipe signals(c.signals);
            const kvtest::SigpipeState before = kvtest::SigpipeState::now();
            EXPECT_EQ(KvExportSensorConfig(camera, files / "dump.bin"), -1);
            EXPECT_EQ(kvtest::SigpipeState::now(), before);
            EXPECT_EQ(sigpipeHandled, 0);
        }
        bool opened = false;
        bool closed = false;
        fifo.finish(opened, closed);
        EXPECT_TRUE(opened);
        EXPECT_THAT(WithoutLines(log.messages()),
                    ::testing::ElementsAre("[ExportSensorConfig] Fail to write binary file."));
        std::filesystem::remove(files / "dump.bin");
    }

    kvtest::FullFifo fifo(files / "dump.bin");
    ASSERT_TRUE(fifo.ready());
    fifo.start(kvtest::FullFifo::Reader::kDrains, std::chrono::seconds(20));
    EXPECT_EQ(KvExportSensorConfig(Dro(), files / "dump.bin"), 0);
    bool opened = false;
    bool closed = false;
    EXPECT_EQ(fifo.finish(opened, closed), Header("DRO-AR0234") + McuRecords(*mcu));
    EXPECT_TRUE(closed);
}

// The caller's own descriptors as the dump path, as `3>dump.bin`, bash's >(…) and `... /dev/stdout
// | consumer` give them: a pipe gets the dump, and a file gets it in place of what it held.
TEST_F(DumpWriters, TheCallersDescriptorsTakeTheDump)
{
    auto camera = Dro();
    const std::string expected = Header("DRO-AR0234") + McuRecords(*mcu);
    for (const auto& form : kvtest::DescriptorForms()) {
        for (const auto kind : {kvtest::DescriptorKind::kPipe, kvtest::DescriptorKind::kFile}) {
            SCOPED_TRACE(std::string(form.path) + (kind == kvtest::DescriptorKind::kPipe ? " pipe" : " file"));
            std::string received;
            EXPECT_EQ(kvtest::WriteThroughDescriptor(
                          form, kind, files / "held.bin",
                          [&](const std::string& path) { return KvExportSensorConfig(camera, path) == 0; }, received),
                      0);
            EXPECT_EQ(received, expected);
        }
    }
    EXPECT_THAT(files.Files(), ::testing::ElementsAre("held.bin"));
}

// A dump to a pipe that is full, whose reader takes its time: the export waits for it, on a FIFO
// at the path and on a pipe handed over as /dev/fd/N, and every byte arrives.
TEST_F(DumpWriters, ASlowReaderOfAFullPipeGetsEveryByte)
{
    const std::string expected = Header("DRO-AR0234") + McuRecords(*mcu);
    auto camera = Dro();
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "pipe");
        kvtest::SlowReader reader = fifo ? kvtest::SlowReader::Fifo(files / "dump.bin") : kvtest::SlowReader::Pipe();
        ASSERT_TRUE(reader.ready());
        reader.start(getpid(), expected.size(), std::chrono::seconds(5), std::chrono::seconds(30));
        EXPECT_EQ(KvExportSensorConfig(camera, fifo ? files / "dump.bin" : "/dev/fd/" + std::to_string(reader.writeEnd())),
                  0);
        reader.closeWriteEnd();
        bool blocked = false;
        EXPECT_EQ(reader.finish(blocked), expected);
        EXPECT_TRUE(blocked) << "the export never waited for the reader";
        std::filesystem::remove(files / "dump.bin");
    }
}

// A FIFO without a reader fails the export at once with the path's message, before any register
// is read. The export runs in a child with a time limit.
TEST_F(DumpWriters, AFifoWithoutAReaderFailsAtOnce)
{
    ASSERT_EQ(mkfifo((files / "dump.bin").c_str(), 0600), 0);
    auto camera = Dro();
    xu->clearLog();
    EXPECT_EQ(RunInChild(
                  [&] {
                      kvtest::LogCapture log;
                      const int result = KvExportSensorConfig(camera, files / "dump.bin");
                      return result == -1 && WithoutLines(log.messages()) == std::vector<std::string>{kOpenRefusal}
                                 ? 0
                                 : 1;
                  },
                  std::chrono::seconds(20)),
              0)
        << "1: another result or message; -1: killed, or no end within the limit";
    EXPECT_TRUE(xu->requests().empty());
}

// The export takes the shared-folder guards of every output path: another user's file or FIFO
// planted in a sticky world-writable folder is refused with the path's message and keeps what it
// had; the same file in a folder without the sticky bit is written.
TEST_F(DumpWriters, FilesPlantedInSharedStickyFoldersAreRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "files of other users need root";
    const std::string old = "a file of another user";
    const struct {
        const char* name;
        mode_t folderMode;
        bool fifo;
        bool written;
    } cases[] = {
        {"another user's mode-666 file in a sticky world-writable folder", 01777, false, false},
        {"another user's FIFO there", 01777, true, false},
        {"another user's mode-666 file in a world-writable folder without the sticky bit", 0777, false, true},
    };
    auto camera = Dro();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shared = files / "shared";
        ASSERT_TRUE(std::filesystem::create_directory(shared));
        ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
        const std::string target = shared + "/dump.bin";
        const int reader = PlantFile(target, c.fifo, old, 65534);

        kvtest::LogCapture log;
        EXPECT_EQ(KvExportSensorConfig(camera, target), c.written ? 0 : -1);
        EXPECT_EQ(WithoutLines(log.messages()),
                  c.written ? std::vector<std::string>{} : std::vector<std::string>{kOpenRefusal});
        if (c.fifo) {
            char byte = 0;
            EXPECT_LE(read(reader, &byte, 1), 0) << "nothing went into the FIFO";
            close(reader);
        } else {
            EXPECT_EQ(ReadFile(target), c.written ? Header("DRO-AR0234") + McuRecords(*mcu) : old);
        }
        struct stat status {};
        ASSERT_EQ(lstat(target.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 65534u);
        std::filesystem::remove_all(shared);
    }
}

// Exporting from a camera that is not open is refused before the path is touched: the file there
// keeps its content, and no request reaches the board.
TEST_F(DumpWriters, AClosedCameraLeavesTheFileAlone)
{
    const struct {
        const char* name;
        std::shared_ptr<KvCamera> camera;
    } cases[] = {
        {"DRO", std::make_shared<KvDROCamera>(UsbRecord(KVCAM_PRODUCT_TYPE_QAPU, "DRO-AR0234"))},
        {"QAPU", std::make_shared<KvQAPUCamera>(MipiRecord(0x3C))},
        {"DRA", std::make_shared<KvDRACamera>(UsbRecord(KVCAM_PRODUCT_TYPE_QAPO, "DRA-AR0234"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(files / "dump.bin", "an earlier dump");
        ClearLogs();
        kvtest::LogCapture log;
        EXPECT_EQ(KvExportSensorConfig(c.camera, files / "dump.bin"), -1);
        EXPECT_EQ(ReadFile(files / "dump.bin"), "an earlier dump");
        EXPECT_THAT(WithoutLines(log.messages()),
                    ::testing::ElementsAre("[ExportSensorConfig] " + c.camera->GetCameraInfo().productName +
                                           " is not open: no channel to the board."));
        EXPECT_TRUE(xu->requests().empty());
        EXPECT_TRUE(bus->messages().empty());
    }
}

// Camera checks of the sensor family: a null camera, a camera that is not one of the maker's, and
// a maker camera whose class does not offer the operation.
TEST_F(DumpWriters, CameraChecks)
{
    cameraInfo generic = UsbRecord(KVCAM_PRODUCT_TYPE_OV5640, "Plain UVC");
    std::shared_ptr<KvCamera> plain = std::make_shared<KvGenericCamera>(generic);
    std::shared_ptr<KvCamera> dra = std::make_shared<KvDRACamera>(UsbRecord(KVCAM_PRODUCT_TYPE_QAPO));
    std::string text;
    int width = 0, height = 0;
    KV_SENSOR_MODE mode = STANDBY;
    KvIntrinsics intrinsics{};
    const struct {
        const char* function;
        std::function<int(std::shared_ptr<KvCamera>)> call;
    } calls[] = {
        {"KvExportSensorConfig", [&](auto c) { return KvExportSensorConfig(c, files / "x.bin"); }},
        {"KvGetSensorUniqueID", [&](auto c) { return KvGetSensorUniqueID(c, text); }},
        {"KvGetSensorFormat", [&](auto c) { return KvGetSensorFormat(c, width, height, text); }},
        {"KvGetSensorWorkMode", [&](auto c) { return KvGetSensorWorkMode(c, mode); }},
        {"KvWriteIntrinsicsFromBinary", [&](auto c) { return KvWriteIntrinsicsFromBinary(c, files / "x.bin"); }},
        {"KvWriteIntrinsics", [&](auto c) { return KvWriteIntrinsics(c, intrinsics); }},
        {"KvGetIntrinsics", [&](auto c) { return KvGetIntrinsics(c, intrinsics); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.function);
        kvtest::LogCapture log;
        EXPECT_EQ(call.call(nullptr), -1);
        EXPECT_EQ(call.call(plain), -1);
        EXPECT_THAT(log.messages(), ::testing::ElementsAre(std::string(call.function) + ": Invalid Camera Pointer",
                                                           std::string("Plain UVC: Cannot Support this Function: ") +
                                                               call.function));
    }
    kvtest::LogCapture log;
    EXPECT_EQ(KvGetIntrinsics(dra, intrinsics), -1);
    EXPECT_EQ(KvWriteIntrinsics(dra, intrinsics), -1);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_FALSE(std::filesystem::exists(files / "x.bin"));
}

}  // namespace
