// The test bed and the device-model base: the simulated sysfs, /dev, /proc and device tree, the
// request log, fault injection, argument checks, deferred answers and child processes.
#include "harness/DeviceError.h"
#include "harness/DeviceModel.h"
#include "harness/I2cBusModel.h"
#include "harness/RegisterChip.h"
#include "harness/TestbedTest.h"
#include "harness/UniqueFd.h"
#include "harness/BuildTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <chrono>
#include <thread>

namespace kvtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The argument of kDouble and kWrongSize: two 32-bit fields, 8 bytes, the size those request codes
// carry.
struct Pair {
    std::uint32_t in;
    std::uint32_t out;
};
// 16 bytes, twice Pair's size, so a handler that reads an 8-byte request as a Wide asks for more
// than the code encodes.
struct Wide {
    std::uint64_t first;
    std::uint64_t second;
};

constexpr unsigned long kDouble = _IOWR('k', 1, Pair);  // out := 2 * in, answers 7
// The base fails the request with EINVAL and records a model fault whose message names the 8 bytes
// the code encodes.
constexpr unsigned long kWrongSize = _IOWR('k', 2, Pair);  // the model reads it as a Wide
// The base answers a call left without succeed or fail with EIO and records it as unanswered.
constexpr unsigned long kForgotten = _IO('k', 3);  // the model answers nothing
constexpr unsigned long kThrows = _IO('k', 4);  // the model throws DeviceError(EBUSY)

// A small device exercising what the base class offers.
class ToyModel : public DeviceModel {
public:
    // Only kDouble gets its own name in the request log; every other code takes the base's name,
    // which UnknownRequestsAnswerLikeADriverWithoutThem compares against a fresh DeviceModel.
    std::string requestName(unsigned long code) const override
    {
        return code == kDouble ? "KDOUBLE" : DeviceModel::requestName(code);
    }

    // Set under the state lock, as onWrite_ is. From here on, handleRead parks each read instead
    // of answering it.
    void deferReads()
    {
        auto lock = lockState();
        deferReads_ = true;
    }

    // Waits for a deferred read and hands it to the test.
    std::pair<PendingCall, IoctlBuffer> waitForRead()
    {
        // Blocks until handleRead has stored a deferred call. std::exchange leaves pending_ empty,
        // so the next deferred read must arrive again before a second wait returns.
        std::unique_lock<std::mutex> lock(pendingMutex_);
        readArrived_.wait(lock, [this] { return pending_.valid(); });
        return {std::exchange(pending_, PendingCall()), pendingBuffer_};
    }

protected:
    void handleIoctl(IoctlCall& call) override
    {
        switch (call.request()) {
        case kDouble: {
            // arg<Pair>() gives the caller's 8 bytes. With in = 21, out becomes 42, and succeed(7)
            // makes 7 the ioctl's return value.
            Pair& pair = call.arg<Pair>();
            pair.out = 2 * pair.in;
            return call.succeed(7);
        }
        case kWrongSize:
            // Asking for a Wide against an 8-byte code is the fault ModelFaultTest expects: the
            // caller sees -1 with EINVAL.
            call.arg<Wide>();
            return call.succeed();
        case kForgotten:
            // Returns with the call unanswered on purpose; ModelFaultTest expects EIO and an
            // "unanswered" fault.
            return;
        case kThrows:
            // The base turns the thrown DeviceError into the caller's errno, EBUSY.
            throw DeviceError(EBUSY);
        default:
            // Codes this model does not know go to the base, which answers ENOTTY like a driver
            // without them.
            return DeviceModel::handleIoctl(call);
        }
    }

    // Without deferral, every read gets the same six bytes, whatever size the caller asked for.
    void handleRead(ReadCall& call) override
    {
        if (!deferReads_) {
            return call.reply(Bytes{'a', 'b', 'c', 'd', 'e', 'f'});
        }
        std::lock_guard<std::mutex> lock(pendingMutex_);
        // The buffer and the pending call are stored under the same mutex that waitForRead waits
        // on. A woken waiter therefore never finds a pending call without its buffer.
        pendingBuffer_ = call.buffer();
        pending_ = call.defer();
        readArrived_.notify_all();
    }

    void handleWrite(WriteCall& call) override
    {
        // The listener runs before accept(), so what it records is done by the time write()
        // returns in the caller.
        if (onWrite_) {
            onWrite_(call.data());
        }
        call.accept();
    }

    // Called once per open; each open is a separate client, and EveryOpenIsANewClient checks these
    // ids against the log's clients.
    void opened(ClientId client) override { opens_.push_back(client); }

public:
    // Runs on the worker thread for every write, under the state lock only.
    void onWrite(std::function<void(const Bytes&)> listener)
    {
        auto lock = lockState();
        onWrite_ = std::move(listener);
    }

    std::vector<ClientId> opens() const
    {
        // Returns a copy under the state lock, since opened() appends on the worker thread.
        auto lock = lockState();
        return opens_;
    }

private:
    std::vector<ClientId> opens_;
    std::function<void(const Bytes&)> onWrite_;
    bool deferReads_ = false;
    std::mutex pendingMutex_;
    std::condition_variable readArrived_;
    PendingCall pending_;
    IoctlBuffer pendingBuffer_;
};

// Reads the whole file in binary, so embedded NUL bytes (as in the device-tree compatible string)
// survive. A file that cannot be opened gives an empty string.
std::string readText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Adds a character device node at major 240, minor 7 with its sysfs entries, attaches ToyModel to
// the node, then opens it. The open comes last so that it reaches the model as a client.
class ModelTest : public TestbedTest {
protected:
    void SetUp() override
    {
        TestbedTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        DeviceSpec spec;
        spec.sysfsPath = "/sys/devices/virtual/kvtest/toy0";
        spec.subsystem = "kvtest";
        spec.devnode = "/dev/toy0";
        spec.major = 240;
        spec.minor = 7;
        // An attribute name containing a slash shows up as a nested file, queue/depth, under the
        // class directory.
        spec.attributes = {{"name", "toy device\n"}, {"queue/depth", "4\n"}};
        spec.properties = {{"ID_KVTEST", "1"}};
        bed.addDevice(spec);
        model = std::make_shared<ToyModel>();
        bed.attach("/dev/toy0", model);
        fd.reset(::open("/dev/toy0", O_RDWR));
        ASSERT_TRUE(fd.valid()) << std::strerror(errno);
    }

    std::shared_ptr<ToyModel> model;
    UniqueFd fd;
};

TEST_F(ModelTest, DeviceNodeAndSysfsAttributesAreVisible)
{
    struct stat st {};
    ASSERT_EQ(::stat("/dev/toy0", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(major(st.st_rdev), 240u);
    EXPECT_EQ(minor(st.st_rdev), 7u);
    EXPECT_EQ(readText("/sys/class/kvtest/toy0/name"), "toy device\n");
    EXPECT_EQ(readText("/sys/class/kvtest/toy0/queue/depth"), "4\n");
    // The dev attribute is made from the major and minor numbers: 240 and 7 give "240:7".
    EXPECT_EQ(readText("/sys/class/kvtest/toy0/dev"), "240:7\n");
    EXPECT_THAT(readText("/sys/class/kvtest/toy0/uevent"), HasSubstr("DEVNAME=toy0"));
    EXPECT_THAT(readText("/sys/class/kvtest/toy0/uevent"), HasSubstr("ID_KVTEST=1"));
}

TEST_F(ModelTest, SizedArgumentIsLoggedAndWrittenBack)
{
    Pair pair{21, 0};
    errno = 0;
    EXPECT_EQ(::ioctl(fd.get(), kDouble, &pair), 7);
    EXPECT_EQ(pair.out, 42u);

    const auto requests = model->log().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].name, "KDOUBLE");
    EXPECT_EQ(requests[0].devnode, "/dev/toy0");
    EXPECT_TRUE(requests[0].completed);
    Pair received{}, answered{};
    // received() is the argument as the caller passed it (in 21, out 0); answered() is what the
    // handler wrote back (out 42).
    ASSERT_EQ(requests[0].received().size(), sizeof(Pair));
    std::memcpy(&received, requests[0].received().data(), sizeof received);
    std::memcpy(&answered, requests[0].answered().data(), sizeof answered);
    EXPECT_EQ(received.in, 21u);
    EXPECT_EQ(received.out, 0u);
    EXPECT_EQ(answered.out, 42u);
}

TEST_F(ModelTest, UnknownRequestsAnswerLikeADriverWithoutThem)
{
    Pair pair{};
    errno = 0;
    // Nothing in ToyModel or the base handles 'k' 99, so the request fails with ENOTTY, but it is
    // still logged under the base's name.
    EXPECT_EQ(::ioctl(fd.get(), _IOR('k', 99, Pair), &pair), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(model->log().requests()[0].name, DeviceModel().requestName(_IOR('k', 99, Pair)));

    errno = 0;
    EXPECT_EQ(::ioctl(fd.get(), kThrows), -1);
    EXPECT_EQ(errno, EBUSY) << "DeviceError thrown by a handler becomes the answer";
}

struct ModelFaultCase {
    const char* name;
    unsigned long request;
    int error;
    const char* failure;
};

// Lets gtest print a case by its name, not by its raw bytes.
void PrintTo(const ModelFaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class ModelFaultTest : public ModelTest, public ::testing::WithParamInterface<ModelFaultCase> {};

TEST_P(ModelFaultTest, ModelMistakesFailTheTestAndTheRequest)
{
    const ModelFaultCase& c = GetParam();
    Pair pair{1, 2};
    int result = 0;
    int error = 0;
    // errno is saved before reportModelFaults() runs. EXPECT_NONFATAL_FAILURE requires exactly one
    // non-fatal failure containing c.failure in its message.
    EXPECT_NONFATAL_FAILURE(
        {
            errno = 0;
            result = ::ioctl(fd.get(), c.request, &pair);
            error = errno;
            bed.reportModelFaults();
        },
        c.failure);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModelFaultTest,
                         ::testing::Values(ModelFaultCase{"WrongSize", kWrongSize, EINVAL, "request code encodes 8 bytes"},
                                           ModelFaultCase{"NoAnswer", kForgotten, EIO, "unanswered"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelTest, ReadsAndWritesAreLogged)
{
    const char hello[] = "hello";
    EXPECT_EQ(::write(fd.get(), hello, 5), 5);
    char buffer[8] = {};
    // Six bytes come back although eight were asked for. The log's value keeps the asked size, 8,
    // and answered() keeps the six bytes.
    EXPECT_EQ(::read(fd.get(), buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "abcdef");

    const auto requests = model->log().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, RequestKind::Write);
    EXPECT_EQ(requests[0].received(), (Bytes{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(requests[1].kind, RequestKind::Read);
    EXPECT_EQ(requests[1].value, sizeof buffer);
    EXPECT_EQ(requests[1].answered(), (Bytes{'a', 'b', 'c', 'd', 'e', 'f'}));
    EXPECT_EQ(model->log().count(RequestKind::Read), 1u);
}

TEST_F(ModelTest, EveryOpenIsANewClient)
{
    UniqueFd second(::open("/dev/toy0", O_RDWR));
    ASSERT_TRUE(second.valid());
    const char byte = 'x';
    ASSERT_EQ(::write(fd.get(), &byte, 1), 1);
    ASSERT_EQ(::write(second.get(), &byte, 1), 1);

    const auto requests = model->log().requests();
    // Two descriptors on one node give two opens and two distinct client ids. Request 0 came
    // through fd and request 1 through second.
    EXPECT_THAT(model->opens(), ElementsAre(requests[0].client, requests[1].client));
    EXPECT_NE(requests[0].client, requests[1].client);
}

// The handler runs on the worker thread and its caller is woken through umockdev's socket; what
// the handler did must count as done before the call returns (a ThreadSanitizer build reports the
// plain reads below as races otherwise).
TEST_F(ModelTest, WhatAHandlerDidIsVisibleWhenTheCallReturns)
{
    std::vector<Bytes> seen;
    model->onWrite([&seen](const Bytes& data) { seen.push_back(data); });
    for (std::uint8_t value : {1, 2, 3}) {
        ASSERT_EQ(::write(fd.get(), &value, 1), 1);
        // Each write has run the listener once before returning, so after writing value 1, 2 or 3
        // the vector holds exactly that many entries.
        ASSERT_EQ(seen.size(), value);
        EXPECT_EQ(seen.back(), Bytes{value});
    }
}

TEST_F(ModelTest, ShortReadsLimitTheNextReads)
{
    // The next two reads are capped at 3 bytes. A read asking for fewer bytes gets what it asked
    // for yet still spends one cap, so the third read is back to six bytes.
    model->shortReads(2, 3);
    char buffer[8] = {};
    EXPECT_EQ(::read(fd.get(), buffer, sizeof buffer), 3);
    EXPECT_EQ(::read(fd.get(), buffer, 2), 2) << "a smaller read stays as asked";
    EXPECT_EQ(::read(fd.get(), buffer, sizeof buffer), 6) << "both injections spent";
}

TEST_F(ModelTest, FailNextFailsMatchingRequestsInQueueOrder)
{
    // Injections are spent in the order queued: two EIO, then one EAGAIN, all only on kDouble. The
    // ETIMEDOUT entry matches reads only, so the ioctls skip past it and the fourth ioctl
    // succeeds, giving out = 2 * 5 = 10.
    model->failNext(2, EIO, kDouble);
    model->failNext(1, EAGAIN, kDouble);
    model->failNext(1, ETIMEDOUT, RequestMatch::reads());
    Pair pair{5, 0};
    std::vector<int> errors;
    for (int i = 0; i < 4; ++i) {
        errno = 0;
        ::ioctl(fd.get(), kDouble, &pair);
        errors.push_back(errno);
    }
    char buffer[4];
    errno = 0;
    EXPECT_EQ(::read(fd.get(), buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, ETIMEDOUT);

    EXPECT_THAT(errors, ElementsAre(EIO, EIO, EAGAIN, 0));
    EXPECT_EQ(pair.out, 10u);
    const auto requests = model->log().requests();
    // Five log entries: the four ioctls, injected or not, and the one read.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_TRUE(requests[0].injected);
    EXPECT_EQ(requests[0].received().size(), sizeof(Pair)) << "injected requests still show what was passed";
    EXPECT_FALSE(requests[3].injected);
    EXPECT_TRUE(requests[4].injected);
}

TEST_F(ModelTest, FailNextWithoutFilterTakesAnyRequest)
{
    // With no filter, the first request of any kind, here a write, takes the error; the next write
    // goes through.
    model->failNext(1, ENODEV);
    const char byte = 'x';
    errno = 0;
    EXPECT_EQ(::write(fd.get(), &byte, 1), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(::write(fd.get(), &byte, 1), 1);
}

TEST_F(ModelTest, DeferredReadIsAnsweredFromTheTestThread)
{
    model->deferReads();
    char buffer[8] = {};
    ssize_t result = 0;
    // The read blocks in this thread until the test answers the pending call.
    std::thread reader([&] { result = ::read(fd.get(), buffer, sizeof buffer); });

    auto [pending, target] = model->waitForRead();
    EXPECT_FALSE(model->log().requests().back().completed) << "the caller is still waiting";
    // assign() fills the caller's buffer; succeed(3) sets read()'s return value and releases the
    // reader.
    target.assign(Bytes{'x', 'y', 'z'});
    pending.succeed(3);
    reader.join();

    EXPECT_EQ(result, 3);
    EXPECT_STREQ(buffer, "xyz");
    EXPECT_TRUE(model->log().requests().back().completed);
    EXPECT_EQ(model->log().requests().back().answered(), (Bytes{'x', 'y', 'z'}));
}

// Returns the reported events, or 0 on a timeout or error.
short pollIn(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) > 0 ? entry.revents : 0;
}

TEST_F(ModelTest, PollReportsTheReadinessTheModelSets)
{
    auto signal = bed.pollSignal("/dev/toy0");
    EXPECT_EQ(pollIn(fd.get(), 0), 0);

    short woken = 0;
    // Waits up to 10 s; setReadable(true) on the test thread must wake it well before then.
    std::thread poller([&] { woken = pollIn(fd.get(), 10000); });
    signal->setReadable(true);
    poller.join();
    EXPECT_EQ(woken, POLLIN) << "a waiting poll() wakes up";

    char buffer[8];
    // Reading does not clear readiness: the node stays POLLIN until the test sets it back.
    EXPECT_EQ(::read(fd.get(), buffer, sizeof buffer), 6) << "reads still go to the model";
    EXPECT_EQ(pollIn(fd.get(), 0), POLLIN);
    signal->setReadable(false);
    EXPECT_EQ(pollIn(fd.get(), 0), 0);
}

// Spends a while in requestName(), which the base calls on the worker thread before it takes
// the state lock, and notes when the worker has left it.
class SlowToNameModel : public DeviceModel {
public:
    // Marks entry under mutex_ and wakes waitUntilEntered(). It then sleeps 200 ms so that
    // detach() overlaps the worker's stay here, and only then sets left_.
    std::string requestName(unsigned long code) const override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entered_ = true;
        }
        arrived_.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        left_ = true;
        return DeviceModel::requestName(code);
    }

    void waitUntilEntered() const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait(lock, [this] { return entered_; });
    }
    // left_ is atomic because the test thread reads it without taking mutex_.
    bool left() const { return left_; }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    mutable bool entered_ = false;
    mutable std::atomic<bool> left_{false};
};

class WorldTest : public TestbedTest {};

TEST_F(WorldTest, ProcAndDeviceTreeFilesReachPlainReads)
{
    bed.writeFile("/proc/sys/kernel/osrelease", "6.1.55-kvtest\n");
    // The explicit length of 26 keeps both embedded NULs, which a plain C-string constructor would
    // cut off at the first.
    const std::string compatible("kvtest,board-b\0nxp,imx8mp\0", 26);
    bed.writeFile("/sys/firmware/devicetree/base/compatible", compatible);
    // The relative target is resolved inside the same directory, so the link reads as the
    // compatible file.
    bed.makeSymlink("/sys/firmware/devicetree/base/model-link", "compatible");

    EXPECT_EQ(readText("/proc/sys/kernel/osrelease"), "6.1.55-kvtest\n");
    EXPECT_EQ(readText("/sys/firmware/devicetree/base/compatible"), compatible);
    EXPECT_EQ(readText("/sys/firmware/devicetree/base/model-link"), compatible);
    // /proc files the test bed does not hold stay the host's.
    EXPECT_EQ(readText("/proc/sys/kernel/ostype"), "Linux\n");
}

TEST_F(WorldTest, FilesOutsideTheSimulatedTreesAreRefused)
{
    // The five paths cover a path outside the trees, a ".." escape from /sys, a relative path and
    // a directory path; each must throw invalid_argument.
    for (const char* path : {"/etc/passwd", "/sys/../etc/passwd", "/tmp/x", "proc/version", "/sys/class/"}) {
        EXPECT_THROW(bed.writeFile(path, "x"), std::invalid_argument) << path;
    }
}

TEST_F(WorldTest, I2cBusHasItsSysfsEntries)
{
    auto bus = I2cBusModel::install(bed, 3, "kvtest adapter");
    // A client at 0x48 on bus 3 appears in sysfs as "3-0048".
    bed.addFromString(bus->clientRecords(0x48, "qapu"));

    struct stat st {};
    ASSERT_EQ(::stat("/dev/i2c-3", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // 89 is the i2c-dev major, and the minor number follows the bus number.
    EXPECT_EQ(major(st.st_rdev), 89u);
    EXPECT_EQ(minor(st.st_rdev), 3u);
    EXPECT_EQ(readText("/sys/class/i2c-dev/i2c-3/name"), "kvtest adapter\n");
    EXPECT_EQ(readText("/sys/class/i2c-dev/i2c-3/device/name"), "kvtest adapter\n");
    EXPECT_EQ(readText("/sys/bus/i2c/devices/i2c-3/name"), "kvtest adapter\n");
    EXPECT_EQ(readText("/sys/bus/i2c/devices/3-0048/name"), "qapu\n");
}

TEST_F(WorldTest, DetachReturnsOnceTheWorkerHasLeftTheModel)
{
    DeviceSpec spec;
    spec.sysfsPath = "/sys/devices/virtual/kvtest/slow0";
    spec.subsystem = "kvtest";
    spec.devnode = "/dev/slow0";
    spec.major = 240;
    spec.minor = 8;
    bed.addDevice(spec);
    auto model = std::make_shared<SlowToNameModel>();
    bed.attach("/dev/slow0", model);
    UniqueFd node(::open("/dev/slow0", O_RDWR));
    ASSERT_TRUE(node.valid()) << std::strerror(errno);

    int result = 0;
    int error = 0;
    std::thread caller([&] {
        result = ::ioctl(node.get(), _IO('k', 9));
        error = errno;
    });
    // The worker is now inside requestName() with about 200 ms to go, so detach() has to wait for
    // it.
    model->waitUntilEntered();
    bed.detach("/dev/slow0");

    EXPECT_TRUE(model->left()) << "detach returned while the worker was still inside the model";
    // No other reference is left once detach() has returned, so the model will be destroyed on
    // this thread.
    EXPECT_EQ(model.use_count(), 1) << "the test bed let go of the model on this thread";
    caller.join();
    EXPECT_EQ(result, -1);
    // The request already in flight still got the base's answer for an unknown code.
    EXPECT_EQ(error, ENOTTY) << "the request that had arrived was still served";
}

TEST_F(WorldTest, ChildProcessSeesTheSameWorld)
{
    auto bus = I2cBusModel::install(bed, 3);
    auto chip = std::make_shared<RegisterChip>();
    chip->set(0x0010, Bytes{0xde, 0xad, 0xbe, 0xef});
    bus->plug(0x48, chip);

    // The child opens /dev/i2c-3, addresses 0x48 and reads 4 bytes at register 0x0010. Its two
    // messages, the register address followed by the read, reach the model in this process.
    const ProcessResult probe = bed.runProcess({KVTEST_I2C_PROBE, "/dev/i2c-3", "48", "0010", "4"});

    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_EQ(probe.out, "de ad be ef\n");
    ASSERT_EQ(bus->messages().size(), 2u) << "the child's transfer reached this process's model";
    EXPECT_EQ(bus->messages()[0].bytes, (Bytes{0x00, 0x10}));

    const ProcessResult missing = bed.runProcess({KVTEST_I2C_PROBE, "/dev/i2c-3", "21", "0010", "4"});
    // No chip sits at 0x21; the test expects the probe to exit with 3 and to report ENXIO's text.
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_THAT(missing.err, HasSubstr(std::strerror(ENXIO)));

    // The second argument adds environment variables for the child only.
    const ProcessResult env = bed.runProcess({"printenv", "KVTEST_TAG"}, {{"KVTEST_TAG", "world"}});
    EXPECT_EQ(env.out, "world\n");
}

}  // namespace
}  // namespace kvtest
