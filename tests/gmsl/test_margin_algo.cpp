// The public link-margin test on a USB camera with a simulated GMSL2 link behind its I2C tunnel:
// refusals, margins the link's thresholds predict, averaging, progress and the waits of a run.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "GmslBench.h"
#include "KvGmslApi.h"
#include "camera/KvGenericCamera.h"
#include "foundation/KvLogger.h"
#include "gmsl/KvGMSLAlgoMIPI.h"
#include "gmsl/KvGMSLAlgoUSB.h"
#include "harness/LogCapture.h"
#include "harness/TestbedTest.h"

namespace {
namespace margin_algo {

using gmsltest::DesModel;

// SetUp plugs the serializer and deserializer at these tunnel addresses; the scan reports them as
// 0x40 and 0x27 in its first log line.
constexpr uint8_t kSer = 0x40;
constexpr uint8_t kDes = 0x27;

// Hands every log line to a test hook while it lives (the log level as given).
class LogHook {
public:
    // Sets the process-wide log level and registers the static trampoline with this object as its
    // context pointer. Copying is deleted because a copy would carry a context pointer the logger
    // does not know about.
    LogHook(KV_LOG_LEVEL level, std::function<void(const std::string&)> hook) : m_hook(std::move(hook))
    {
        KvLogger::SetLogLevel(level);
        KvLogger::SetLogCallback(&LogHook::Callback, this);
    }
    // Clearing the callback on destruction stops the logger from calling into a dead hook; the log
    // level set in the constructor stays as it is.
    ~LogHook() { KvLogger::ClearLogCallback(); }
    LogHook(const LogHook&) = delete;
    LogHook& operator=(const LogHook&) = delete;

private:
    // The logger passes back the context pointer given at registration; it is cast back to the
    // hook that registered it.
    static void Callback(KV_LOG_LEVEL, const char* text, void* self) { static_cast<LogHook*>(self)->m_hook(text); }
    std::function<void(const std::string&)> m_hook;
};

// The size check comes first so text.size() - tail.size() cannot wrap around: for "ab" against
// "abc" it returns false without calling compare.
bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Throws from the I2C tunnel at one address.
class ThrowingCamera : public gmsltest::UsbCamera {
public:
    using gmsltest::UsbCamera::UsbCamera;
    int GenericI2CRead(uint8_t device, uint8_t registerLength, uint32_t reg, uint16_t length,
                       uint8_t* buffer) override
    {
        // Only reads addressed to 0x30 throw; every other address goes to the normal simulated
        // tunnel, so the scan gets as far as that address.
        if (device == 0x30)
            throw std::runtime_error("tunnel broke");
        return gmsltest::UsbCamera::GenericI2CRead(device, registerLength, reg, length, buffer);
    }
};

class MarginAlgo : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        // A skipped testbed leaves board and hardware null. The test bodies are not run after a
        // skip, so nothing dereferences them.
        if (IsSkipped())
            return;
        board = std::make_unique<gmsltest::UsbBoard>(bed);
        hardware = std::make_unique<gmsltest::LinkHardware>(DesModel::MAX96724, 0);
        // Seeds the chips with their before-test register values, which Changed() later compares
        // against.
        gmsltest::SeedFoundRegisters(*hardware, 0);
        board->xu->plug(kSer, hardware->ser);
        board->xu->plug(kDes, hardware->des);
    }

    template <class Camera = gmsltest::UsbCamera>
    std::shared_ptr<Camera> OpenCamera(cameraInfo info = gmsltest::UsbRecord())
    {
        auto camera = std::make_shared<Camera>(info);
        // EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a
        // value; a failed open is still reported.
        EXPECT_EQ(camera->Open(), 0);
        // The transaction log and the recorded sleeps are cleared after Open, so traces and wait
        // totals hold only what the algorithm itself did.
        board->xu->clearLog();
        kvtest::clearSleeps();
        return camera;
    }

    std::function<void(int)> Recorder()
    {
        // The lambda captures the fixture, so it must not be called after the fixture is
        // destroyed.
        return [this](int percent) { progress.push_back(percent); };
    }

    // Registers of either chip that were written and do not hold the value found before the test.
    std::vector<std::string> Changed() const { return gmsltest::ChangedLinkRegisters(*hardware, 0); }

    std::unique_ptr<gmsltest::UsbBoard> board;
    std::unique_ptr<gmsltest::LinkHardware> hardware;
    // 111 and 222 match no margin the link can produce, so refusals and failures can check that
    // the result was left untouched.
    GMSLMarginResult result{111, 222};
    std::vector<int> progress;
};

TEST_F(MarginAlgo, MarginsTheLinkPredicts)
{
    struct Case {
        const char* what;
        int forwardFloor;
        int reverseFloor;
        GMSLMarginResult expected;
    };
    auto camera = OpenCamera();
    // On a clean link the forward margin is 409 - 56 = 353 and the reverse margin is 250 - 50 =
    // 200. Each floor lowers only its own direction: 409 - 205 = 204 and 250 - 130 = 120.
    for (const Case& c : {Case{"clean link", 0, 0, {353, 200}}, Case{"forward errors below 200 mV", 200, 0, {204, 200}},
                          Case{"reverse errors below 125 mV", 0, 125, {353, 120}},
                          Case{"both", 200, 125, {204, 120}}}) {
        SCOPED_TRACE(c.what);
        hardware->cable->setForwardErrorFloor(c.forwardFloor);
        hardware->cable->setReverseErrorFloor(c.reverseFloor);
        EXPECT_EQ(KvGMSLMarginAlgo(camera, result, 1, {}), 0);
        EXPECT_EQ(result.forwardMargin, c.expected.forwardMargin);
        EXPECT_EQ(result.reverseMargin, c.expected.reverseMargin);
    }
    // The caller's camera is shared with the driver only while the test runs.
    EXPECT_EQ(camera.use_count(), 1);
}

TEST_F(MarginAlgo, OneIterationTakesAbout113SecondsOfWaits)
{
    auto camera = OpenCamera();
    kvtest::LogCapture log(KV_LOG_LEVEL_INFO);
    // The default dwell is 2 s. Each test waits 0.1 s plus the 2 s dwell, and each sweep adds two
    // 0.1 s restore waits. 34 forward tests give 71.4 s + 0.2 s and 20 reverse tests give 42 s +
    // 0.2 s, 113.8 s in all.
    EXPECT_EQ(KvGMSLMarginAlgo(camera, result, 1, Recorder()), 0);
    // Each sweep: its tests, the restore's adaptation pulse and the wait between the two reads of
    // the error count that judge the restored link.
    EXPECT_EQ(kvtest::recordedSleepTotal(), 34u * 2100000u + 200000u + 20u * 2100000u + 200000u);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Find Deserializer: MAX96724(0x27), Serializer: MAX96717(0x40), Link: A.",
                                        "Start GMSL link margin algorithm.", "Running iteration 1/1.",
                                        "Start Forward algorithm.", "Forward algorithm completed.",
                                        "Start Reverse algorithm.", "Reverse algorithm completed.",
                                        "GMSL link margin algorithm completed."}));

    // Forward 5, 10, 15, 17..83, 90, 100 become 2..50; reverse 5..100 become 52..100.
    ASSERT_EQ(progress.size(), 39u + 25u);
    // 39 forward reports are 5, 10 and 15, the 34 test reports 17..83 and then 90 and 100; the
    // reverse sweep has 25. Halving maps forward 5 to 2, and reverse 5 to (100 + 5) / 2 = 52.
    EXPECT_EQ(progress.front(), 2);
    EXPECT_EQ(progress[38], 50);
    EXPECT_EQ(progress[39], 52);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(MarginAlgo, ProgressAdapterSharesTheRunsOut)
{
    std::vector<int> seen;
    const std::function<void(int)> caller = [&](int percent) { seen.push_back(percent); };
    // The five calls fit (slot × 100 + percent) / (2 × iterations), truncated. Slot 0 of 1 at 50
    // gives 25. Slot 0 of 3 at 100 gives 16. Slot 5 of 3 at 0 gives 500 / 6 = 83.
    KvGMSLAlgo::MakeProgressAdapter(caller, 0, 1)(50);
    KvGMSLAlgo::MakeProgressAdapter(caller, 1, 1)(100);
    KvGMSLAlgo::MakeProgressAdapter(caller, 0, 3)(100);
    KvGMSLAlgo::MakeProgressAdapter(caller, 5, 3)(100);
    KvGMSLAlgo::MakeProgressAdapter(caller, 5, 3)(0);
    EXPECT_EQ(seen, (std::vector<int>{25, 100, 16, 100, 83}));
    // An empty caller yields an empty adapter, which tests false, so the sweeps get nothing to
    // call.
    EXPECT_FALSE(KvGMSLAlgo::MakeProgressAdapter({}, 0, 1));
}

TEST_F(MarginAlgo, AveragesTruncateTowardZero)
{
    // Per iteration: forward (the serializer's amplitude code before the sweep, error floor),
    // reverse error floor.
    struct Iteration {
        uint8_t forwardCode;
        int forwardFloor;
        int reverseFloor;
    };
    // Forward margins -10 (505 mV before the sweep, errors from its first test at 409 mV), 1, 1
    // (sum -8); reverse margins 200, 0, 0 (sum 200).
    const std::vector<Iteration> plan{{0x7F, 450, 0}, {0x6D, 400, 245}, {0x6D, 400, 245}};
    auto camera = OpenCamera();
    size_t iteration = 0;
    auto& cable = *hardware->cable;
    auto& ser = *hardware->ser;
    // The hook runs inside the logger on every line. It changes the simulated link between
    // iterations without touching the algorithm.
    LogHook hook(KV_LOG_LEVEL_INFO, [&](const std::string& line) {
        if (line.find("Running iteration ") != std::string::npos) {
            // at() throws if the run logs more iterations than the plan holds; the post-increment
            // makes iteration the count of iterations already started.
            const Iteration& now = plan.at(iteration++);
            // Register 0x14C8 and the cable amplitude are set together, so the amplitude the
            // forward sweep reads before it starts is the one the link carries.
            ser.set(0x14C8, now.forwardCode);
            cable.setForwardAmplitude(kvtest::Max96717Model::amplitudeOfCode(now.forwardCode));
            cable.setForwardErrorFloor(now.forwardFloor);
        } else if (EndsWith(line, "Start Reverse algorithm.")) {
            // iteration was already advanced by the "Running iteration" line, so the entry for the
            // current iteration is at iteration - 1.
            cable.setReverseErrorFloor(plan.at(iteration - 1).reverseFloor);
        }
    });
    EXPECT_EQ(KvGMSLMarginAlgo(camera, result, 3, Recorder()), 0);
    // -8 / 3 truncates toward zero to -2, whereas flooring would give -3. 200 / 3 truncates to 66.
    EXPECT_EQ(result.forwardMargin, -2);
    EXPECT_EQ(result.reverseMargin, 66);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(MarginAlgo, FailedSweepInTheSecondIterationDiscardsTheFirst)
{
    auto camera = OpenCamera();
    std::vector<std::string> lines;
    auto& cable = *hardware->cable;
    LogHook hook(KV_LOG_LEVEL_INFO, [&](const std::string& line) {
        lines.push_back(line);
        // A 1000 mV lock floor is above any amplitude the sweep sends, so the forward check before
        // iteration 2 finds no lock.
        if (EndsWith(line, "Running iteration 2/2."))
            cable.setForwardLockFloor(1000);
    });
    // The whole run fails and neither margin is written, even though iteration 1 had measured
    // both.
    EXPECT_EQ(KvGMSLMarginAlgo(camera, result, 2, Recorder()), -1);
    EXPECT_EQ(result.forwardMargin, 111);
    EXPECT_EQ(result.reverseMargin, 222);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(EndsWith(lines[lines.size() - 2], "Start Forward algorithm."));
    EXPECT_NE(lines.back().find("Link A not locked (0x00). Verify link before running."), std::string::npos);
    // With two iterations, iteration 1's reverse 100 maps to (100 + 100) / 4 = 50. Iteration 2's
    // forward 5 would map to 51, so no report from iteration 2 was recorded.
    EXPECT_EQ(progress.back(), 50);  // the last report of iteration 1
}

TEST_F(MarginAlgo, RefusalsBeforeAnyDeviceAccess)
{
    struct Case {
        const char* what;
        std::shared_ptr<KvCamera> camera;
        int iterations;
        std::string message;  // after the line prefix; "*" stands for the source line
    };
    cameraInfo ethernet = gmsltest::UsbRecord();
    ethernet.interfaceType = INTERFACE_ETHERNET;
    cameraInfo generic = gmsltest::UsbRecord();
    generic.productName = "HD Webcam";
    cameraInfo unnamed = gmsltest::UsbRecord();
    unnamed.productName.clear();
    auto open = OpenCamera();
    // Each case fails a different check: the camera's class, the interface type, the iteration
    // count, or the open state. Every case expects exactly one error record and -1.
    const std::vector<Case> cases{
        {"null camera", nullptr, 1, "<null camera>: Cannot Support this Function: KvGMSLMarginAlgo"},
        {"generic camera", std::make_shared<KvGenericCamera>(generic), 1,
         "HD Webcam: Cannot Support this Function: KvGMSLMarginAlgo"},
        {"generic camera without name", std::make_shared<KvGenericCamera>(unnamed), 1,
         "<unknown camera>: Cannot Support this Function: KvGMSLMarginAlgo"},
        {"ethernet", std::make_shared<gmsltest::UsbCamera>(ethernet), 1,
         "[KvGMSLMarginAlgo][*] Unsupported interface type for GMSL algo."},
        {"no iterations", open, 0, "[RunGMSLAlgo][*] Iteration count must be greater than 0"},
        {"negative iterations", open, -5, "[RunGMSLAlgo][*] Iteration count must be greater than 0"},
        {"camera not open", std::make_shared<gmsltest::UsbCamera>(gmsltest::UsbRecord()), 1,
         "[RunGMSLAlgo][*] Camera is not open."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::LogCapture log;
        EXPECT_EQ(KvGMSLMarginAlgo(c.camera, result, c.iterations, Recorder()), -1);
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_EQ(log.records()[0].level, KV_LOG_LEVEL_ERROR);
        std::string message = log.messages()[0];
        // The source line number in a message varies, so everything from the star's position up to
        // the next ']' is replaced by "*". For example, "[RunGMSLAlgo][123] ..." becomes
        // "[RunGMSLAlgo][*] ...".
        const auto star = c.message.find('*');
        if (star != std::string::npos) {
            const auto close = message.find(']', star);
            ASSERT_NE(close, std::string::npos);
            message = message.substr(0, star) + "*" + message.substr(close);
        }
        EXPECT_EQ(message, c.message);
    }
    // No case reached the tunnel or reported progress, and the result kept both initial values.
    EXPECT_TRUE(board->xu->transactions().empty());
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(result.forwardMargin, 111);
    EXPECT_EQ(result.reverseMargin, 222);
}

TEST_F(MarginAlgo, DriversRefuseANullCamera)
{
    kvtest::LogCapture log;
    // The drivers are built directly because the public entry refuses a null camera itself, with a
    // different message, before any driver runs.
    KvGMSLAlgoUSB usb;
    KvGMSLAlgoMIPI mipi;
    EXPECT_EQ(usb.RunGMSLAlgo(nullptr, result, 1, {}), -1);
    EXPECT_EQ(mipi.RunGMSLAlgo(nullptr, result, 1, {}), -1);
    ASSERT_EQ(log.messages().size(), 2u);
    for (const std::string& m : log.messages()) {
        // 14 is the length of "[RunGMSLAlgo][", the prefix both drivers share ahead of the line
        // number.
        EXPECT_EQ(m.substr(0, 14), "[RunGMSLAlgo][");
        EXPECT_TRUE(EndsWith(m, "] Invalid sensor camera object."));
    }
}

TEST_F(MarginAlgo, ExceptionFromBelowReachesTheCallerWithEverythingPutBack)
{
    auto camera = OpenCamera<ThrowingCamera>();
    // DEBUG is set before the run so the next check can see whether the level is the same after
    // the exception has passed through.
    KvLogger::SetLogLevel(KV_LOG_LEVEL_DEBUG);
    EXPECT_THROW(KvGMSLMarginAlgo(camera, result, 1, {}), std::runtime_error);
    EXPECT_EQ(KvLogger::GetLogLevel(), KV_LOG_LEVEL_DEBUG);
    // The driver is gone: nothing else holds the camera.
    EXPECT_EQ(camera.use_count(), 1);
    EXPECT_EQ(result.forwardMargin, 111);
    // The chips are as found: the scan broke before any sweep wrote to them.
    EXPECT_TRUE(hardware->ser->writes().empty());
    EXPECT_TRUE(hardware->des->writes().empty());
    EXPECT_EQ(Changed(), std::vector<std::string>{});
}

TEST_F(MarginAlgo, ThrowingProgressCallablePassesThrough)
{
    auto camera = OpenCamera();
    auto throwing = [](int percent) {
        // The adapter maps the forward sweep's report of 83 to 41, the first value above 40.
        if (percent > 40)  // the forward sweep's last test, at 56 mV
            throw std::logic_error("stop");
    };
    EXPECT_THROW(KvGMSLMarginAlgo(camera, result, 1, throwing), std::logic_error);
    EXPECT_EQ(camera.use_count(), 1);
    EXPECT_EQ(result.reverseMargin, 222);
    // The sweep had switched the serializer's equaliser off and lowered its amplitude; it put back
    // everything it wrote before the exception left it.
    EXPECT_FALSE(hardware->ser->writes().empty());
    EXPECT_EQ(Changed(), std::vector<std::string>{});
    // 409 mV is the forward amplitude the cable carried before the sweep.
    EXPECT_EQ(hardware->cable->forwardAmplitude(), 409);
}

}  // namespace margin_algo
}  // namespace
