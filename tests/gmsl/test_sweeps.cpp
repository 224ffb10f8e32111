// The forward and reverse sweeps against a simulated link: whole register traces, progress, waits,
// the margin in every way a sweep can end, the refusals before any write, and the per-model link
// registers of the four deserializers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "GmslBench.h"
#include "GoldenTraces.h"
#include "gmsl/GmslDevice.h"
#include "gmsl/GMSLAlgo.h"
#include "harness/LogCapture.h"
#include "harness/TestbedTest.h"
#include "io/UVCCameraControlLinux.h"

namespace {
namespace sweeps {

using gmsltest::DesModel;

// These are the tunnel addresses; Build plugs both chips here and names them to GmslDevice.
constexpr uint8_t kSer = 0x40;
constexpr uint8_t kDes = 0x27;
// The tests use the five fields as link index, start mV, stop mV, step mV and dwell in seconds. A
// dwell of 2 shows as 2000000 µs waits, and a step of 0 is refused with a message in mV.
const AlgoParams kForwardParams{0, 410, 50, 10, 2};
const AlgoParams kReverseParams{0, 250, 50, 10, 2};

// Builds a generic-camera record whose product name is the chip model the sweeps check for
// support, and whose i2cAddress is the chip's own address.
cameraInfo ChipRecord(uint8_t address, const std::string& model)
{
    cameraInfo record = gmsltest::UsbRecord();
    record.productType = KVCAM_PRODUCT_TYPE_GENERIC_CAMERA;
    record.productName = model;
    record.i2cAddress = address;
    return record;
}

// Waits of n tests with the given dwell, then those of the restore: its adaptation pulse (when the
// sweep pulsed) and the wait between the two reads of the error count that judge the restored link.
std::vector<uint32_t> TestWaits(int tests, uint32_t dwellUs, bool restorePulse)
{
    // Expected sleeps in µs, in the order they happen. TestWaits(3, 0, true) gives three 100000
    // test waits, the 100000 pulse and the 100000 restore wait. A zero dwell adds no entry.
    std::vector<uint32_t> waits;
    for (int i = 0; i < tests; ++i) {
        waits.push_back(100000);
        if (dwellUs != 0)
            waits.push_back(dwellUs);
    }
    if (restorePulse)
        waits.push_back(100000);
    waits.push_back(100000);
    return waits;
}

class Sweep : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        board = std::make_unique<gmsltest::UsbBoard>(bed);
        control = std::make_shared<UVCCameraControlLinux>(gmsltest::UsbRecord());
        Build(DesModel::MAX96724, 0);
    }

    // Rebuilds both chips and devices, so a case inside a loop starts from freshly seeded
    // registers. The log is not cleared here; callers clear it.
    void Build(DesModel model, int link)
    {
        // The old devices are released before new hardware is made; plugging at the same addresses
        // replaces the previous chips on the tunnel.
        serDevice.reset();
        desDevice.reset();
        hardware = std::make_unique<gmsltest::LinkHardware>(model, link);
        gmsltest::SeedFoundRegisters(*hardware, link);
        // These are the before-sweep values that Changed() compares with; Found() edits them when
        // a case seeds something else.
        serFound = gmsltest::FoundSerializerRegisters();
        desFound = gmsltest::FoundDeserializerRegisters(link);
        // this-> is needed because the parameter hides the member.
        this->link = link;
        board->xu->plug(kSer, hardware->ser);
        board->xu->plug(kDes, hardware->des);
        serDevice = std::make_unique<GmslDevice>(kSer, ChipRecord(kSer, "MAX96717"), control);
        desDevice = std::make_unique<GmslDevice>(kDes, ChipRecord(kDes, kvtest::GmslDeserializerModel::name(model)),
                                                 control);
        // Clearing after the devices are built means traces and sleeps start with the sweep's own
        // traffic.
        board->xu->clearLog();
        kvtest::clearSleeps();
    }

    std::function<void(int)> Recorder()
    {
        // The percent is stored first and the hook runs after it, so a hook sees its own report
        // already in progress.
        return [this](int percent) {
            progress.push_back(percent);
            if (progressHook)
                progressHook(percent);
        };
    }

    // Snapping is on by default. The tests that want unsnapped amplitudes pass false.
    int Forward(const AlgoParams& params, bool snap = true)
    {
        return algo.ForwardMarginAlgo2(*serDevice, *desDevice, params, snap, margin, Recorder());
    }
    int Reverse(const AlgoParams& params)
    {
        return algo.ReverseMarginAlgo3(*serDevice, *desDevice, params, margin, Recorder());
    }

    // Renders each transaction as a token such as "W40 1485=85" (a write to device 0x40, register
    // 0x1485, value 0x85) or "R27 0035=00".
    std::vector<std::string> Trace() const { return gmsltest::Render(board->xu->transactions()); }
    // Makes a register of either chip hold another value before the sweep than the one seeded;
    // Changed() compares with it.
    void Found(bool onSerializer, uint16_t reg, uint8_t value)
    {
        // Both branches of the conditional must have one type, so each chip is cast to the shared
        // RegisterChip base.
        kvtest::RegisterChip& chip = onSerializer ? static_cast<kvtest::RegisterChip&>(*hardware->ser)
                                                  : static_cast<kvtest::RegisterChip&>(*hardware->des);
        // The register is set in the chip and in the found map, so Changed() treats the new value
        // as the one to put back.
        chip.set(reg, value);
        (onSerializer ? serFound : desFound)[reg] = value;
    }
    // Registers of either chip that were written and do not hold the value found before the sweep.
    std::vector<std::string> Changed() const
    {
        // Serializer entries come first unprefixed; deserializer entries follow with "des " in
        // front.
        auto changed = gmsltest::ChangedRegisters(*hardware->ser, serFound);
        for (const auto& r : gmsltest::ChangedRegisters(*hardware->des, desFound))
            changed.push_back("des " + r);
        return changed;
    }
    bool WroteAnything() const
    {
        const auto all = board->xu->transactions();
        // Any transaction that is not a read counts as a write, on either chip.
        return std::any_of(all.begin(), all.end(), [](const auto& t) { return !t.read; });
    }
    // Messages of the given level and above.
    std::vector<std::string> Messages(KV_LOG_LEVEL level) const
    {
        // The filter relies on the log level enumeration rising with severity, so WARN also keeps
        // ERROR.
        std::vector<std::string> out;
        for (const auto& r : log.records()) {
            if (r.level >= level)
                out.push_back(r.message);
        }
        return out;
    }

    std::unique_ptr<gmsltest::UsbBoard> board;
    std::unique_ptr<gmsltest::LinkHardware> hardware;
    std::shared_ptr<CameraControl> control;
    std::unique_ptr<GmslDevice> serDevice;
    std::unique_ptr<GmslDevice> desDevice;
    kvtest::LogCapture log;
    GMSLAlgo algo;
    // 777 is never a margin these links produce, so every failure path can check that the output
    // was left untouched.
    int margin = 777;
    int link = 0;
    gmsltest::RegisterValues serFound;
    gmsltest::RegisterValues desFound;
    std::vector<int> progress;
    std::function<void(int)> progressHook;  // runs after each progress report is recorded
};

// ---- amplitude codes ----

TEST(AmplitudeCodes, MillivoltsAndCodesBothWays)
{
    // Every code maps back to no more than the millivolts asked for. For example, 400 mV gives
    // code 107, and code 107 gives 398 mV.
    struct Case {
        int mv;
        bool offset;
        int code;
    };
    GMSLAlgo algo;
    // Requests are clamped at both ends: 505, 508 and 5000 mV give 127, and 0 or -500 mV give 0.
    // 185 and 186 mV both give 67.
    for (const Case& c : {Case{410, false, 109}, Case{400, false, 107}, Case{250, false, 79}, Case{185, false, 67},
                          Case{186, false, 67}, Case{50, false, 42}, Case{100, true, 16}, Case{505, false, 127},
                          Case{508, false, 127}, Case{5000, false, 127}, Case{0, true, 0}, Case{-500, false, 0}}) {
        EXPECT_EQ(algo.AmplitudeToCode(c.mv, c.offset), c.code) << c.mv << " mV, offset " << c.offset;
    }
    struct Back {
        int code;
        bool offset;
        int mv;
    };
    // The conversion back is not clamped: code 200 gives 896 mV, beyond what any request can
    // produce.
    for (const Back& b : {Back{109, false, 409}, Back{107, false, 398}, Back{79, false, 248}, Back{67, false, 184},
                          Back{42, false, 50}, Back{16, true, 98}, Back{126, true, 500}, Back{200, false, 896}}) {
        EXPECT_EQ(algo.CodeToAmplitude(b.code, b.offset), b.mv) << "code " << b.code << ", offset " << b.offset;
    }
}

// ---- forward sweep ----

TEST_F(Sweep, ForwardFullPassWithSnapping)
{
    // 353 is the first test at 409 mV minus the last passing 56 mV.
    EXPECT_EQ(Forward(kForwardParams), 0);
    EXPECT_EQ(margin, 353);
    EXPECT_EQ(Trace(), gmsltest::Tokens(gmsltest::kForwardFullPass));
    // 5, 10 and 15 come before the tests, 17..83 in steps of 2 are the 34 tests, 90 follows the
    // margin and 100 the restore.
    std::vector<int> expected{5, 10, 15};
    for (int p = 17; p <= 83; p += 2)
        expected.push_back(p);
    expected.insert(expected.end(), {90, 100});
    EXPECT_EQ(progress, expected);
    // Each of the 34 tests waits 0.1 s plus the 2 s dwell, then the restore pulses and waits.
    EXPECT_EQ(kvtest::recordedSleeps(), TestWaits(34, 2000000, true));

    // Test messages show the amplitude before it is snapped.
    EXPECT_TRUE(log.contains("[Test #1] Amplitude: 409 mV"));
    EXPECT_TRUE(log.contains("[Test #2] Amplitude: 399 mV"));
    EXPECT_TRUE(log.contains("[Test #34] Amplitude: 56 mV"));
    EXPECT_FALSE(log.contains("[Test #35] Amplitude: 46 mV"));
    EXPECT_TRUE(log.contains("Setting Serializer TX Amplitude (RLMSC8 = 0x6D))..."));
    EXPECT_TRUE(log.contains("Stop:  50 mV"));
    EXPECT_TRUE(log.contains("Test completed successfully down to 56 mV"));
    EXPECT_TRUE(log.contains("RESULT: Forward Link Margin = 353 mV (Initial 409 mV - Final Passing 56 mV)"));
    EXPECT_TRUE(log.contains("[Step 7] Restoring the link registers as found..."));
    // 0x21 is the value seeded for 0x14C9 before the sweep.
    EXPECT_TRUE(log.contains("Restoring register 0x14C9 of device 0x40 to 0x21..."));
    EXPECT_TRUE(log.contains("Disabling Deserializer global adapt..."));
    EXPECT_EQ(Changed(), std::vector<std::string>{});
    // The restore writes the found code 0x6D (409 mV) back to 0x14C8.
    EXPECT_TRUE(log.contains("WriteReg: devAddr: 0x40, regLen: 2, regAddr: 0x14C8, dataLen: 1, data: 0x6D)"));
    // A clean link logs no warning and no error.
    EXPECT_TRUE(Messages(KV_LOG_LEVEL_WARN).empty());
}

TEST_F(Sweep, ForwardFailureBelowTheDeserializersThreshold)
{
    // Errors start below 200 mV. Test 21 at 195 mV fails, so the margin is 409 - 205 = 204.
    hardware->cable->setForwardErrorFloor(200);
    EXPECT_EQ(Forward(kForwardParams), 0);
    EXPECT_EQ(margin, 204);
    EXPECT_EQ(Trace(), gmsltest::Tokens(gmsltest::kForwardErrorsBelow200));
    ASSERT_GE(progress.size(), 3u);
    // The report of the failing test 21 is 17 + 2 × 20 = 57; only 90 and 100 follow it.
    EXPECT_EQ(progress[progress.size() - 3], 57);
    EXPECT_EQ(kvtest::recordedSleeps(), TestWaits(21, 2000000, true));
    EXPECT_TRUE(log.contains("[X] Errors detected: 1"));
    EXPECT_TRUE(log.contains("Failure detected at 195 mV"));
    EXPECT_TRUE(log.contains("Last passing amplitude: 205 mV"));
    // The restore puts the serializer back on the amplitude it sent before.
    EXPECT_EQ(Changed(), std::vector<std::string>{});
    EXPECT_EQ(hardware->cable->forwardAmplitude(), 409);
}

TEST_F(Sweep, ForwardWithoutSnappingTestsEveryTenMillivolts)
{
    // Unsnapped, the tests run 410, 400, … 60, which is 36 tests, and the margin is 410 - 60 =
    // 350.
    EXPECT_EQ(Forward(kForwardParams, false), 0);
    EXPECT_EQ(margin, 350);
    // Five reports surround the 36 test reports: three before and two after.
    ASSERT_EQ(progress.size(), 36u + 5u);
    EXPECT_EQ(progress[3], 16);
    EXPECT_EQ(progress[progress.size() - 3], 85);
    EXPECT_TRUE(log.contains("[Test #36] Amplitude: 60 mV"));
    EXPECT_TRUE(log.contains("RESULT: Forward Link Margin = 350 mV (Initial 410 mV - Final Passing 60 mV)"));
}

TEST_F(Sweep, ForwardMarginAfterAFailedTest)
{
    struct Case {
        const char* what;
        uint8_t startCode;  // the serializer's amplitude before the sweep (0x7F: 505 mV, 0x6D: 409 mV)
        int errorFloor;
        int lockFloor;
        int margin;
        const char* failure;
    };
    for (const Case& c : {
             // First case: errors below 450 mV make the first test at 409 mV fail, so the last
             // passing value is 409 + 10 = 419 and the margin is 409 - 419 = -10. Second case: the
             // test at 399 mV snaps to 398 and fails, so the margin is 409 - (398 + 10) = 1.
             Case{"first amplitude", 0x7F, 450, 0, -10, "[X] Errors detected: 1"},
             // The last passing amplitude is the failing snapped one plus a step, not the previous test's.
             Case{"second amplitude", 0x6D, 400, 0, 1, "[X] Errors detected: 1"},
             Case{"lost lock", 0x6D, 0, 200, 204, "[X] Link LOST LOCK (CTRL3 = 0x00)"},
         }) {
        SCOPED_TRACE(c.what);
        // Each case builds fresh hardware, so the previous case's floors and found values do not
        // carry over.
        Build(DesModel::MAX96724, 0);
        log.clear();
        Found(true, 0x14C8, c.startCode);
        // The cable is set to the code's amplitude so the simulated link starts at what register
        // 0x14C8 says.
        hardware->cable->setForwardAmplitude(kvtest::Max96717Model::amplitudeOfCode(c.startCode));
        hardware->cable->setForwardErrorFloor(c.errorFloor);
        hardware->cable->setForwardLockFloor(c.lockFloor);
        margin = 777;
        EXPECT_EQ(Forward(kForwardParams), 0);
        EXPECT_EQ(margin, c.margin);
        EXPECT_TRUE(log.contains(c.failure));
        EXPECT_TRUE(log.contains("[Step 7] Restoring the link registers as found..."));
        EXPECT_EQ(Changed(), std::vector<std::string>{});
    }
}

TEST_F(Sweep, ReplicaAmplitudeChangesAbove185Millivolts)
{
    // Without snapping: tests at 187, 186, 185 and 184 mV.
    EXPECT_EQ(Forward({0, 187, 183, 1, 0}, false), 0);
    std::vector<std::string> replica;
    for (const auto& t : Trace()) {
        // rfind with position 0 matches only at the start, which makes it a prefix test for writes
        // to the two replica registers.
        if (t.rfind("W40 1485=", 0) == 0 || t.rfind("W40 1484=", 0) == 0)
            replica.push_back(t);
    }
    EXPECT_EQ(replica, (std::vector<std::string>{"W40 1485=85", "W40 1484=00",   // 187 mV: R 10
                                                 "W40 1485=84", "W40 1484=80",   // 186 mV: R 9
                                                 "W40 1485=83", "W40 1484=00",   // 185 mV: R 6
                                                 "W40 1485=83", "W40 1484=00",   // 184 mV: R 6
                                                 "W40 1484=80", "W40 1485=C4"}));  // put back as found
    EXPECT_TRUE(log.contains("[Test #3] Amplitude: 185 mV"));
}

// A settings write that fails ends the sweep with -1; what was written before it goes back to the
// value found, and nothing else is written: no register the sweep never changed, no adaptation pulse.
TEST_F(Sweep, FailedSettingsWritePutsBackOnlyWhatWasWritten)
{
    struct Case {
        const char* what;
        bool forward;
        bool onSerializer;  // which chip refuses
        uint16_t refused;
        std::vector<uint32_t> serWrites;  // registers that reached the serializer, in order
    };
    // The refused write never appears in writes(). Writes made before it come back newest first: a
    // refused third write leaves 0x14C9 and 0x14CA, then 0x14CA and 0x14C9 again.
    const std::vector<Case> cases{
        {"forward, first write", true, true, 0x14C9, {}},
        {"forward, third write", true, true, 0x14CE, {0x14C9, 0x14CA, 0x14CA, 0x14C9}},
        {"reverse, first write", false, true, 0x14A4, {}},
        {"reverse, third write", false, true, 0x1403, {0x14A4, 0x1404, 0x1404, 0x14A4}},
        {"reverse, deserializer amplitude", false, false, 0x1495,
         {0x14A4, 0x1404, 0x1403, 0x1403, 0x1404, 0x14A4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Build(DesModel::MAX96724, 0);
        log.clear();
        // The wrapper replaces the chip at its address, refuses the one register and passes
        // everything else to the wrapped chip.
        if (c.onSerializer)
            board->xu->plug(kSer, std::make_shared<gmsltest::RefusingChip>(hardware->ser, c.refused));
        else
            board->xu->plug(kDes, std::make_shared<gmsltest::RefusingChip>(hardware->des, c.refused));
        EXPECT_EQ(c.forward ? Forward(kForwardParams) : Reverse(kReverseParams), -1);
        EXPECT_EQ(margin, 777);
        std::vector<uint32_t> serWrites;
        for (const auto& w : hardware->ser->writes())
            serWrites.push_back(w.address);
        EXPECT_EQ(serWrites, c.serWrites);
        // The deserializer sees no write in any case; in the last case, its amplitude write at
        // 0x1495 is the refused one.
        EXPECT_TRUE(hardware->des->writes().empty());
        EXPECT_EQ(Changed(), std::vector<std::string>{});
        // No adaptation pulse; only the wait that judges the restored link by its error count.
        EXPECT_EQ(kvtest::recordedSleeps(), std::vector<uint32_t>{100000});
        // 250 mV is the reverse amplitude the cable carried before the sweep.
        EXPECT_EQ(hardware->cable->reverseAmplitude(), 250);
    }
}

// The caller's exception from the progress callable leaves the sweep, and the sweep's scope, only
// after everything it wrote holds the value found again.
TEST_F(Sweep, ExceptionFromProgressReachesTheCallerAfterTheRestore)
{
    struct Case {
        bool forward;
        int at;  // the progress value that throws
    };
    // Forward 10 comes before the settings, 15 after them, 19 at the second test, 90 after the
    // margin and 100 at the end. Reverse 15, 22 and 90 hit the matching points of that sweep.
    for (const Case& c : {Case{true, 10}, Case{true, 15}, Case{true, 19}, Case{true, 90}, Case{true, 100},
                          Case{false, 15}, Case{false, 22}, Case{false, 90}}) {
        SCOPED_TRACE(std::string(c.forward ? "forward" : "reverse") + " at " + std::to_string(c.at));
        Build(DesModel::MAX96724, 0);
        margin = 777;
        // A 300 mV floor makes the forward sweep fail partway, so a margin exists by the time 90
        // is reported.
        hardware->cable->setForwardErrorFloor(300);  // the forward sweep fails below 300 mV
        const auto throwing = [&](int percent) {
            if (percent == c.at)
                throw std::logic_error("stop");
        };
        if (c.forward) {
            // The dwell is 0, and snapping is on.
            EXPECT_THROW(algo.ForwardMarginAlgo2(*serDevice, *desDevice, {0, 410, 50, 10, 0}, true, margin, throwing),
                         std::logic_error);
        } else {
            EXPECT_THROW(algo.ReverseMarginAlgo3(*serDevice, *desDevice, {0, 250, 50, 10, 0}, margin, throwing),
                         std::logic_error);
        }
        if (c.at != 100) {  // the last report follows the margin
            EXPECT_EQ(margin, 777);
        }
        if (c.at == 10) {  // before the settings: nothing to put back, nothing written
            EXPECT_TRUE(hardware->ser->writes().empty());
            EXPECT_TRUE(hardware->des->writes().empty());
        }
        EXPECT_EQ(Changed(), std::vector<std::string>{});
        EXPECT_EQ(hardware->cable->forwardAmplitude(), 409);
        EXPECT_EQ(hardware->cable->reverseAmplitude(), 250);
    }
}

TEST_F(Sweep, ForwardWithNothingToTestStillRestores)
{
    // Stop 409 leaves no amplitude to test below the first one. The last passing value is
    // therefore 409 + 10 = 419, and the margin is 409 - 419 = -10.
    EXPECT_EQ(Forward({0, 410, 409, 10, 2}), 0);
    EXPECT_EQ(margin, -10);
    EXPECT_EQ(progress, (std::vector<int>{5, 10, 15, 90, 100}));
    EXPECT_TRUE(log.contains("Test completed successfully down to 419 mV"));
    // Only the settings were written and are put back; the deserializer's adaptation was never
    // pulsed, so the restore does not pulse it either.
    EXPECT_EQ(kvtest::recordedSleeps(), TestWaits(0, 0, false));
    EXPECT_TRUE(hardware->des->writes().empty());
    EXPECT_EQ(Changed(), std::vector<std::string>{});
}

TEST_F(Sweep, ForwardRangeShorterThanOneStepReportsAsOneStep)
{
    // Only one test fits between 410 and 400. It reports 85, between 15 and 90.
    EXPECT_EQ(Forward({0, 410, 400, 10, 2}), 0);
    EXPECT_EQ(progress, (std::vector<int>{5, 10, 15, 85, 90, 100}));
}

TEST_F(Sweep, ForwardWithoutDwellReadsErrorsBackToBack)
{
    // Stop 380 allows three tests. With no dwell, each test has only its 0.1 s wait before the
    // restore's two waits.
    EXPECT_EQ(Forward({0, 410, 380, 10, 0}), 0);
    EXPECT_EQ(kvtest::recordedSleeps(), TestWaits(3, 0, true));
    EXPECT_TRUE(log.contains("Waiting 0 s for error observation..."));
}

TEST_F(Sweep, ForwardInitialErrorsThatClear)
{
    // The simulated count clears when read, as the two reads of 07 then 00 in a later case show.
    // The first check sees 3 errors, and the retry after 50 ms finds none.
    hardware->des->set(0x0035, 3);
    EXPECT_EQ(Forward({0, 410, 390, 10, 2}), 0);
    EXPECT_EQ(Messages(KV_LOG_LEVEL_WARN), std::vector<std::string>{"Retry 1/5: Link A has 3 errors, waiting 50ms..."});
    const auto waits = kvtest::recordedSleeps();
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.front(), 50000u);
    EXPECT_TRUE(log.contains("[OK] No initial errors."));
}

TEST_F(Sweep, ForwardRefusesAnUntestableLinkBeforeAnyWrite)
{
    struct Case {
        const char* what;
        std::function<void(gmsltest::LinkHardware&)> arrange;
        std::vector<std::string> errors;  // warning and error messages, prefix cut off
        size_t waits;
    };
    // A 500 mV lock floor leaves the link unlocked, which is refused at once with no wait. A 500
    // mV error floor keeps errors through all five 50 ms retries.
    const std::vector<Case> cases{
        {"lock missing", [](auto& hw) { hw.cable->setForwardLockFloor(500); },
         {"Link A not locked (0x00). Verify link before running."}, 0},
        {"errors that persist",
         [](auto& hw) { hw.cable->setForwardErrorFloor(500); },
         {"Retry 1/5: Link A has 1 errors, waiting 50ms...", "Retry 2/5: Link A has 1 errors, waiting 50ms...",
          "Retry 3/5: Link A has 1 errors, waiting 50ms...", "Retry 4/5: Link A has 1 errors, waiting 50ms...",
          "Retry 5/5: Link A has 1 errors, waiting 50ms...", "Link A still has 1 errors after 5 retries"},
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Build(DesModel::MAX96724, 0);
        log.clear();
        progress.clear();
        c.arrange(*hardware);
        EXPECT_EQ(Forward(kForwardParams), -1);
        EXPECT_EQ(margin, 777);
        EXPECT_FALSE(WroteAnything());
        // At most one report is made before the refusal.
        EXPECT_TRUE(progress.size() <= 1u);
        auto messages = Messages(KV_LOG_LEVEL_WARN);
        for (auto& m : messages) {
            // Cuts the "[ForwardMarginAlgo2][line] " prefix from the sweep's own messages so they
            // compare as plain text.
            if (m.rfind("[ForwardMarginAlgo2][", 0) == 0)
                m = m.substr(m.find("] ") + 2);
        }
        EXPECT_EQ(messages, c.errors);
        // One 50000 µs wait per retry; the lock refusal has none.
        EXPECT_EQ(kvtest::recordedSleeps(), std::vector<uint32_t>(c.waits, 50000));
    }
}

TEST_F(Sweep, NonPositiveStepIsRefused)
{
    // Both zero and negative steps are refused by each sweep before any transaction.
    for (int step : {0, -10}) {
        log.clear();
        EXPECT_EQ(Forward({0, 410, 50, step, 2}), -1);
        EXPECT_EQ(Reverse({0, 250, 50, step, 2}), -1);
        const auto errors = Messages(KV_LOG_LEVEL_ERROR);
        ASSERT_EQ(errors.size(), 2u);
        // errors[0] is the forward sweep's refusal; the reverse sweep adds the second.
        EXPECT_NE(errors[0].find("Amplitude step must be greater than 0 mV, got " + std::to_string(step)),
                  std::string::npos);
    }
    EXPECT_TRUE(board->xu->transactions().empty());
    EXPECT_EQ(margin, 777);
}

TEST_F(Sweep, SerializerLostDuringTheSweepIsAFailure)
{
    auto& xu = board->xu;
    // This recorder replaces the fixture's. Unplugging at the second test's report makes every
    // later serializer write fail.
    auto recorder = [&](int percent) {
        progress.push_back(percent);
        if (percent == 19)  // the second test
            xu->unplug(kSer);
    };
    EXPECT_EQ(algo.ForwardMarginAlgo2(*serDevice, *desDevice, kForwardParams, true, margin, recorder), -1);
    EXPECT_EQ(margin, 777);
    EXPECT_TRUE(log.contains("[Step 7] Restoring the link registers as found..."));
    EXPECT_FALSE(log.contains("[Step 6] Calculating Link Margin..."));
    // Neither 90 nor 100 follows, because the sweep never got a margin.
    EXPECT_EQ(progress.back(), 19);
    // The restore still reaches the deserializer: its adaptation ends as found, and the link is
    // locked on the amplitude of the first test.
    const auto trace = Trace();
    ASSERT_GE(trace.size(), 5u);
    // The last five transactions: adaptation 0x1403 is written 0x8A, then back to the found 0x02.
    // Then come the lock read and two reads of the error count.
    EXPECT_EQ(std::vector<std::string>(trace.end() - 5, trace.end()),
              (std::vector<std::string>{"W27 1403=8A", "W27 1403=02", "R27 001A=08", "R27 0035=00", "R27 0035=00"}));
    EXPECT_EQ(hardware->des->get(0x1403), 0x02);
    // The failed test write, then the restore's own failed writes on the serializer, newest first.
    std::vector<std::string> failures;
    for (const auto& m : Messages(KV_LOG_LEVEL_ERROR)) {
        const auto text = m.find("Failed to write register");
        if (text != std::string::npos)
            failures.push_back(m.substr(text));
    }
    // The first entry is the failing test write. The rest are the restore's writes, newest first,
    // which end at the first settings register 0x14C9.
    EXPECT_EQ(failures, (std::vector<std::string>{"Failed to write register 0x14C8 of device 0x40.",
                                                  "Failed to write register 0x1484 of device 0x40.",
                                                  "Failed to write register 0x1485 of device 0x40.",
                                                  "Failed to write register 0x14C8 of device 0x40.",
                                                  "Failed to write register 0x14BA of device 0x40.",
                                                  "Failed to write register 0x14CE of device 0x40.",
                                                  "Failed to write register 0x14CA of device 0x40.",
                                                  "Failed to write register 0x14C9 of device 0x40."}));
}

TEST_F(Sweep, DeadDeserializerNeverYieldsAMargin)
{
    // With the deserializer gone, each sweep's first read, of 0x001A, fails. That gives two
    // failures and no writes.
    board->xu->unplug(kDes);
    EXPECT_EQ(Forward(kForwardParams), -1);
    EXPECT_EQ(Reverse(kReverseParams), -1);
    EXPECT_EQ(margin, 777);
    EXPECT_FALSE(WroteAnything());
    const auto errors = Messages(KV_LOG_LEVEL_ERROR);
    ASSERT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const std::string& m) {
                                return m.find("Failed to read register 0x001A of device 0x27.") != std::string::npos;
                            }),
              2);
}

// ---- reverse sweep ----

TEST_F(Sweep, ReverseFullPass)
{
    // 200 is 250 - 50. The reverse sweep makes 20 tests and reports 25 values.
    EXPECT_EQ(Reverse(kReverseParams), 0);
    EXPECT_EQ(margin, 200);
    EXPECT_EQ(Trace(), gmsltest::Tokens(gmsltest::kReverseFullPass));
    EXPECT_EQ(progress, (std::vector<int>{5, 10, 15, 18, 22, 25, 29, 32, 36, 39, 43, 46, 50, 53, 57, 60, 64, 67, 71,
                                          74, 78, 81, 85, 90, 100}));
    EXPECT_EQ(kvtest::recordedSleeps(), TestWaits(20, 2000000, true));
    EXPECT_TRUE(log.contains("Test completed successfully down to 50 mV"));
    EXPECT_TRUE(log.contains("RESULT: Reverse Link Margin = 200 mV (Initial 250 mV - Final Passing 50 mV)"));
    EXPECT_TRUE(log.contains("[Step 7] Restoring the link registers as found..."));
    EXPECT_TRUE(log.contains("[Step 3] Link A is locked and running error free"));
    // The deserializer sends on its automatic amplitude again.
    EXPECT_EQ(Changed(), std::vector<std::string>{});
    EXPECT_EQ(hardware->cable->reverseAmplitude(), 250);
}

TEST_F(Sweep, ReverseFailureBelowTheSerializersThreshold)
{
    // Errors start below 125 mV. The test at 120 mV fails, so the margin is 250 - 130 = 120.
    hardware->cable->setReverseErrorFloor(125);
    EXPECT_EQ(Reverse(kReverseParams), 0);
    EXPECT_EQ(margin, 120);
    EXPECT_EQ(Trace(), gmsltest::Tokens(gmsltest::kReverseErrorsBelow125));
    EXPECT_TRUE(log.contains("[X] Errors detected on Serializer: 1"));
    EXPECT_TRUE(log.contains("Failure detected at 120 mV"));
    EXPECT_TRUE(log.contains("Last passing amplitude: 130 mV"));
}

TEST_F(Sweep, ReverseMarginInEveryWayItEnds)
{
    struct Case {
        const char* what;
        AlgoParams params;
        int reverseFloor;
        int margin;
        const char* line;
    };
    for (const Case& c : {
             // With a 255 mV floor the first test at 250 fails, so the margin is 250 - 260 = -10.
             // With stop 250 the margin is 0, and with stop 260 it is -10.
             Case{"first amplitude fails", kReverseParams, 255, -10, "Last passing amplitude: 260 mV"},
             Case{"stop at the start", {0, 250, 250, 10, 2}, 0, 0, "Test completed successfully down to 250 mV"},
             Case{"stop above the start", {0, 250, 260, 10, 2}, 0, -10, "Test completed successfully down to 260 mV"},
         }) {
        SCOPED_TRACE(c.what);
        Build(DesModel::MAX96724, 0);
        log.clear();
        // Clean before the sweep takes over: a manual 300 mV (0x9E).
        Found(false, 0x1495, 0x9E);
        hardware->cable->setReverseAmplitude(300);
        hardware->cable->setReverseErrorFloor(c.reverseFloor);
        EXPECT_EQ(Reverse(c.params), 0);
        EXPECT_EQ(margin, c.margin);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(Changed(), std::vector<std::string>{});
    }
}

TEST_F(Sweep, ReverseAlwaysStartsAt250)
{
    // Both a higher and a lower start are adjusted to 250, so stop 200 gives a margin of 250 - 200
    // = 50 either way.
    for (int start : {300, 200}) {
        log.clear();
        progress.clear();
        EXPECT_EQ(Reverse({0, start, 200, 10, 0}), 0);
        EXPECT_EQ(Messages(KV_LOG_LEVEL_WARN),
                  std::vector<std::string>{"Reverse channel must start at 250mV, adjusting from " +
                                           std::to_string(start) + " mV"});
        // The start is logged as given even though testing begins at 250 mV.
        EXPECT_TRUE(log.contains("Start: " + std::to_string(start) + " mV"));
        EXPECT_TRUE(log.contains("[Test #1] Amplitude: 250 mV"));
        EXPECT_EQ(margin, 50);
    }
}

TEST_F(Sweep, ReverseKeepsTheOtherBitsOfTheAmplitudeRegister)
{
    // 0x05 is seeded in the amplitude register. The sweep's write 0x85 keeps those bits, and the
    // register holds 0x05 again after the sweep.
    hardware->des->set(0x1495, 0x05);
    EXPECT_EQ(Reverse({0, 250, 240, 10, 0}), 0);
    const auto trace = Trace();
    EXPECT_NE(std::find(trace.begin(), trace.end(), "R27 1495=05"), trace.end());
    const auto write = std::find_if(trace.begin(), trace.end(),
                                    [](const std::string& t) { return t.rfind("W27 1495=", 0) == 0; });
    ASSERT_NE(write, trace.end());
    EXPECT_EQ(*write, "W27 1495=85");
    EXPECT_EQ(hardware->des->get(0x1495), 0x05);
}

TEST_F(Sweep, ReverseLostLockEndsTheSweep)
{
    // Losing lock at the third test (230 mV) leaves 240 mV as the last passing value, so the
    // margin is 250 - 240 = 10.
    auto recorder = [&](int percent) {
        if (percent == 25)  // the third test (230 mV) loses the forward channel
            hardware->cable->setForwardLockFloor(1000);
        if (percent == 90)  // and it comes back before the restore
            hardware->cable->setForwardLockFloor(0);
    };
    EXPECT_EQ(algo.ReverseMarginAlgo3(*serDevice, *desDevice, kReverseParams, margin, recorder), 0);
    EXPECT_EQ(margin, 10);
    EXPECT_TRUE(log.contains("Failure detected at 230 mV"));
    EXPECT_TRUE(log.contains("[X] Link LOST LOCK (CTRL3 = 0x00)."));
    EXPECT_EQ(Changed(), std::vector<std::string>{});
}

// A link that the found values do not bring back is never reported as measured: the sweep logs it,
// leaves the chips in its own end state and returns -1. The link is judged as a test judges it:
// locked, and its error count zero after an adaptation pulse. The lock bit follows the forward
// channel only, so a reverse channel left failing shows only in the serializer's count. A glitched
// read of an amplitude before the sweep would otherwise be "restored" onto the link: the forward
// amplitude found 0x00 (-175 mV, no lock) or 0x30 (82 mV, locked with errors below 100 mV), the
// deserializer's reverse amplitude found 0x81 instead of 0x19 (10 mV, errors below 100 mV).
TEST_F(Sweep, ALinkNotSoundAfterTheRestoreGetsTheEndState)
{
    struct Case {
        const char* what;
        bool forward;
        std::function<void()> arrange;
        const char* error;
        gmsltest::RegisterValues serializer;  // the end state
        gmsltest::RegisterValues deserializer;
    };
    // The register values each sweep leaves when the restored link is not sound.
    const gmsltest::RegisterValues forwardEnd{{0x14C9, 0x00}, {0x14CA, 0x00}, {0x14BA, 0x08},
                                              {0x14CE, 0x01}, {0x14C8, 0x6D}, {0x1485, 0xC4}};
    const gmsltest::RegisterValues reverseEnd{{0x14A4, 0x00}, {0x1404, 0x00}, {0x1403, 0x00}};
    // The two forward cases glitch the snapshot of 0x14C8. The reverse cases either lose lock for
    // good or glitch the deserializer's amplitude.
    const std::vector<Case> cases{
        {"forward, glitched read of the amplitude",
         true,
         [this] { board->xu->plug(kSer, std::make_shared<gmsltest::GlitchingChip>(hardware->ser, 0x14C8, 0x00)); },
         "] Link A not locked after the restore (CTRL3 = 0x00); setting the end state of the sweep.",
         forwardEnd,
         {{0x1403, 0x0A}}},
        {"forward, glitched read of the amplitude, locked but counting errors",
         true,
         [this] {
             hardware->cable->setForwardErrorFloor(100);
             board->xu->plug(kSer, std::make_shared<gmsltest::GlitchingChip>(hardware->ser, 0x14C8, 0x30));
         },
         "] Link A counts 1 errors after the restore (register 0x0035 of device 0x27); setting the end state of the "
         "sweep.",
         forwardEnd,
         {{0x1403, 0x0A}}},
        {"reverse, lock lost for good",
         false,
         [this] {
             // The hook drops lock at the third reverse test and never brings it back, so the
             // restore cannot recover the link.
             progressHook = [this](int percent) {
                 if (percent == 25)
                     hardware->cable->setForwardLockFloor(1000);
             };
         },
         "] Link A not locked after the restore (CTRL3 = 0x00); setting the end state of the sweep.",
         reverseEnd,
         {{0x1495, 0x99}}},
        {"reverse, glitched read of the deserializer's amplitude, serializer counting errors",
         false,
         [this] {
             // A 100 mV reverse floor combined with the glitched 0x81 makes the serializer count
             // errors after the restore.
             hardware->cable->setReverseErrorFloor(100);
             board->xu->plug(kDes, std::make_shared<gmsltest::GlitchingChip>(hardware->des, 0x1495, 0x81));
         },
         "] Link A counts 1 errors after the restore (register 0x0022 of device 0x40); setting the end state of the "
         "sweep.",
         reverseEnd,
         {{0x1495, 0x99}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Build(DesModel::MAX96724, 0);
        log.clear();
        // Cleared per case so a hook from the earlier reverse case does not fire in later ones.
        progressHook = nullptr;
        margin = 777;
        c.arrange();
        EXPECT_EQ(c.forward ? Forward(kForwardParams) : Reverse(kReverseParams), -1);
        EXPECT_EQ(margin, 777);
        const auto errors = Messages(KV_LOG_LEVEL_ERROR);
        // The unsound link is the only error logged.
        EXPECT_EQ(errors.size(), 1u);
        if (!errors.empty()) {
            EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
        }
        for (const auto& r : c.serializer)
            EXPECT_EQ(hardware->ser->get(r.first), r.second) << std::hex << r.first;
        for (const auto& r : c.deserializer)
            EXPECT_EQ(hardware->des->get(r.first), r.second) << std::hex << r.first;
    }
    // The end states send the initial amplitudes again: the link is locked and error free.
    Build(DesModel::MAX96724, 0);
    hardware->cable->setForwardErrorFloor(100);
    board->xu->plug(kSer, std::make_shared<gmsltest::GlitchingChip>(hardware->ser, 0x14C8, 0x30));
    // After the end state, the cable is back at 409 mV, locked and error free, even though the
    // sweep returns -1.
    EXPECT_EQ(Forward({0, 410, 380, 10, 0}), -1);
    EXPECT_EQ(hardware->cable->forwardAmplitude(), 409);
    EXPECT_TRUE(hardware->cable->forwardLocked());
    EXPECT_FALSE(hardware->cable->forwardErrors());
    Build(DesModel::MAX96724, 0);
    hardware->cable->setReverseErrorFloor(100);
    board->xu->plug(kDes, std::make_shared<gmsltest::GlitchingChip>(hardware->des, 0x1495, 0x81));
    EXPECT_EQ(Reverse({0, 250, 220, 10, 0}), -1);
    EXPECT_EQ(hardware->cable->reverseAmplitude(), 250);
    EXPECT_FALSE(hardware->cable->reverseErrors());
}

// An error count that cannot be read after the restore says nothing of the link: not sound either.
TEST_F(Sweep, AnErrorCountUnreadableAfterTheRestoreIsNotSound)
{
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "reverse");
        Build(DesModel::MAX96724, 0);
        log.clear();
        margin = 777;
        // At 90 the margin is known. Swapping in an unreadable chip then makes the restore's count
        // read fail.
        progressHook = [&](int percent) {
            if (percent != 90)  // the margin is known, the restore comes next
                return;
            if (forward)
                board->xu->plug(kDes, std::make_shared<gmsltest::UnreadableChip>(hardware->des, 0x0035));
            else
                board->xu->plug(kSer, std::make_shared<gmsltest::UnreadableChip>(hardware->ser, 0x0022));
        };
        EXPECT_EQ(forward ? Forward({0, 410, 380, 10, 0}) : Reverse({0, 250, 220, 10, 0}), -1);
        EXPECT_EQ(margin, 777);
        const auto errors = Messages(KV_LOG_LEVEL_ERROR);
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.back().find("] Link A error count unknown after the restore; setting the end state of the "
                                     "sweep."),
                  std::string::npos)
            << errors.back();
        if (forward) {
            // 0x14CE = 0x01 and 0x1495 = 0x99 are the end-state values from the previous case.
            EXPECT_EQ(hardware->ser->get(0x14CE), 0x01) << "the forward end state";
        } else {
            EXPECT_EQ(hardware->des->get(0x1495), 0x99) << "the reverse end state";
        }
    }
    // The hook captures the loop variable by reference, so it is cleared before that variable goes
    // away.
    progressHook = nullptr;
}

// The restored link is judged by a count read once to clear it and again after the wait: errors
// counted before the restore (by the last test, or left by anything else) are not held against it.
TEST_F(Sweep, ACountLeftBeforeTheRestoreIsClearedNotHeldAgainstTheLink)
{
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "reverse");
        Build(DesModel::MAX96724, 0);
        log.clear();
        margin = 777;
        progressHook = [&](int percent) {
            if (percent == 90)  // the margin is known, the restore comes next
                forward ? hardware->des->set(0x0035, 7) : hardware->ser->set(0x0022, 7);
        };
        EXPECT_EQ(forward ? Forward({0, 410, 380, 10, 0}) : Reverse({0, 250, 220, 10, 0}), 0);
        // Clearing the count on the first read lets both sweeps succeed. The reverse margin is 250
        // - 220 = 30.
        EXPECT_EQ(margin, forward ? 22 : 30);
        EXPECT_EQ(Messages(KV_LOG_LEVEL_ERROR), std::vector<std::string>{});
        const auto trace = Trace();
        ASSERT_GE(trace.size(), 2u);
        const std::string count = forward ? "R27 0035=" : "R40 0022=";
        // The two final reads are the count set to 7 and then 0 after the wait.
        EXPECT_EQ(std::vector<std::string>(trace.end() - 2, trace.end()),
                  (std::vector<std::string>{count + "07", count + "00"}));
        EXPECT_EQ(kvtest::recordedSleeps().back(), 100000u) << "the wait between the two reads";
        EXPECT_EQ(Changed(), std::vector<std::string>{});
    }
    progressHook = nullptr;
}

// Every register a sweep may write is read before its first write; a read that fails ends the
// sweep with -1 before anything is written.
TEST_F(Sweep, AFailedSnapshotReadEndsTheSweepBeforeAnyWrite)
{
    struct Case {
        bool forward;
        bool onSerializer;
        uint16_t reg;
    };
    // The eleven registers the sweeps may write, one case for each register a failed snapshot read
    // should stop at.
    const Case cases[] = {
        {true, true, 0x14C9},  {true, true, 0x14CA},  {true, true, 0x14CE},   {true, true, 0x14BA},
        {true, true, 0x14C8},  {true, true, 0x1485},  {true, true, 0x1484},   {true, false, 0x1403},
        {false, true, 0x14A4}, {false, true, 0x1404}, {false, true, 0x1403}, {false, false, 0x1495},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} 0x{:04X}", c.forward ? "forward" : "reverse",
                                 c.onSerializer ? "serializer" : "deserializer", c.reg));
        Build(DesModel::MAX96724, 0);
        log.clear();
        margin = 777;
        if (c.onSerializer)
            board->xu->plug(kSer, std::make_shared<gmsltest::UnreadableChip>(hardware->ser, c.reg));
        else
            board->xu->plug(kDes, std::make_shared<gmsltest::UnreadableChip>(hardware->des, c.reg));
        EXPECT_EQ(c.forward ? Forward(kForwardParams) : Reverse(kReverseParams), -1);
        EXPECT_EQ(margin, 777);
        EXPECT_FALSE(WroteAnything());
        // No wait is recorded either, so the failed read came before any test or pulse.
        EXPECT_EQ(kvtest::recordedSleeps(), std::vector<uint32_t>{});
        const std::string failure =
            fmt::format("] Failed to read register 0x{:04X} of device 0x{:02X}.", c.reg, c.onSerializer ? kSer : kDes);
        const auto errors = Messages(KV_LOG_LEVEL_ERROR);
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                                [&](const std::string& m) { return m.find(failure) != std::string::npos; }))
            << failure;
    }
}

// A write that the host saw fail may still have reached the chip (the acknowledgement or the USB
// reply was lost): it ends the sweep with -1 and is put back like every other write.
TEST_F(Sweep, AWriteOfUnknownOutcomeIsPutBack)
{
    struct Case {
        const char* what;
        bool forward;
        bool onSerializer;
        uint16_t reg;
    };
    for (const Case& c : {Case{"forward, TX control", true, true, 0x14CE},
                          Case{"forward, deserializer adaptation", true, false, 0x1403},
                          Case{"reverse, serializer adaptation", false, true, 0x1403},
                          Case{"reverse, deserializer amplitude", false, false, 0x1495}}) {
        SCOPED_TRACE(c.what);
        Build(DesModel::MAX96724, 0);
        margin = 777;
        // The wrapper lets the write reach the chip but reports it failed, so the value changed
        // even though the host sees a failure.
        if (c.onSerializer)
            board->xu->plug(kSer, std::make_shared<gmsltest::LostAcknowledgementChip>(hardware->ser, c.reg));
        else
            board->xu->plug(kDes, std::make_shared<gmsltest::LostAcknowledgementChip>(hardware->des, c.reg));
        EXPECT_EQ(c.forward ? Forward(kForwardParams) : Reverse(kReverseParams), -1);
        EXPECT_EQ(margin, 777);
        // The written value is put back as though the write had succeeded, so nothing differs from
        // what was found.
        EXPECT_EQ(Changed(), std::vector<std::string>{});
    }
}

// The margin counts only when the link went back as found: a restore write that fails after a
// good sweep makes the result -1 and leaves the margin untouched.
TEST_F(Sweep, AFailedRestoreWriteAfterAGoodSweepIsAFailure)
{
    struct Case {
        bool forward;
        uint16_t refused;  // a serializer register written only by the settings and the restore
    };
    for (const Case& c : {Case{true, 0x14C9}, Case{false, 0x14A4}}) {
        SCOPED_TRACE(c.forward ? "forward" : "reverse");
        Build(DesModel::MAX96724, 0);
        log.clear();
        margin = 777;
        // Refusing the register only after the margin is known means the settings write succeeded,
        // and only the restore's write fails.
        progressHook = [&](int percent) {
            if (percent == 90)  // the margin is known, the restore comes next
                board->xu->plug(kSer, std::make_shared<gmsltest::RefusingChip>(hardware->ser, c.refused));
        };
        EXPECT_EQ(c.forward ? Forward({0, 410, 380, 10, 0}) : Reverse({0, 250, 220, 10, 0}), -1);
        EXPECT_EQ(margin, 777);
        // 90 is the last report; the failed restore stops the 100.
        EXPECT_EQ(progress.back(), 90);
        std::vector<std::string> failures;
        for (const auto& m : Messages(KV_LOG_LEVEL_ERROR)) {
            const auto text = m.find("Failed to write register");
            if (text != std::string::npos)
                failures.push_back(m.substr(text));
        }
        // The refused register is the only failed write; every other restore write went through.
        EXPECT_EQ(failures, std::vector<std::string>{
                                fmt::format("Failed to write register 0x{:04X} of device 0x40.", c.refused)});
        progress.clear();
    }
}

TEST_F(Sweep, ReverseRefusesAnUntestableLinkBeforeAnyWrite)
{
    // With a 500 mV lock floor the reverse sweep finds no lock at its first check and reports it
    // as an error, without retries.
    hardware->cable->setForwardLockFloor(500);
    EXPECT_EQ(Reverse(kReverseParams), -1);
    auto errors = Messages(KV_LOG_LEVEL_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("] Link A not locked initially (CTRL3 = 0x00)."), std::string::npos);

    Build(DesModel::MAX96724, 0);
    log.clear();
    // A 300 mV floor is above the 250 mV reverse start, so the serializer counts errors and all
    // five retries fail.
    hardware->cable->setReverseErrorFloor(300);
    EXPECT_EQ(Reverse(kReverseParams), -1);
    const auto warnings = Messages(KV_LOG_LEVEL_WARN);
    // Five retry warnings and the final message make six.
    ASSERT_EQ(warnings.size(), 6u);
    EXPECT_EQ(warnings[0], "Retry 1/5: Serializer has 1 errors, waiting 50ms...");
    EXPECT_EQ(warnings[4], "Retry 5/5: Serializer has 1 errors, waiting 50ms...");
    EXPECT_NE(warnings[5].find("] Serializer still has 1 errors after 5 retries"), std::string::npos);
    EXPECT_EQ(kvtest::recordedSleeps(), std::vector<uint32_t>(5, 50000));
    EXPECT_FALSE(WroteAnything());
    EXPECT_EQ(margin, 777);
}

// ---- link registers of every deserializer ----

TEST_F(Sweep, EveryLinkOfEveryDeserializerMeasures)
{
    struct Case {
        DesModel model;
        int link;
    };
    // Covers each link each model accepts here: one for MAX96714, two for MAX96716A and MAX9296A,
    // and four for MAX96724.
    for (const Case& c : {Case{DesModel::MAX96714, 0}, Case{DesModel::MAX96716A, 0}, Case{DesModel::MAX96716A, 1},
                          Case{DesModel::MAX9296A, 0}, Case{DesModel::MAX9296A, 1}, Case{DesModel::MAX96724, 0},
                          Case{DesModel::MAX96724, 1}, Case{DesModel::MAX96724, 2}, Case{DesModel::MAX96724, 3}}) {
        SCOPED_TRACE(kvtest::GmslDeserializerModel::name(c.model) + " link " + std::to_string(c.link));
        Build(c.model, c.link);
        hardware->cable->setForwardErrorFloor(200);
        hardware->cable->setReverseErrorFloor(125);
        int forward = 0;
        int reverse = 0;
        EXPECT_EQ(algo.ForwardMarginAlgo2(*serDevice, *desDevice, {c.link, 410, 50, 10, 0}, true, forward, {}), 0);
        EXPECT_EQ(algo.ReverseMarginAlgo3(*serDevice, *desDevice, {c.link, 250, 50, 10, 0}, reverse, {}), 0);
        EXPECT_EQ(forward, 204);
        EXPECT_EQ(reverse, 120);
        EXPECT_EQ(Changed(), std::vector<std::string>{});

        // Only the link's own registers are touched, and the global adaptation at 0x1403 is the
        // same register whatever the link.
        std::set<uint32_t> read;
        // Each deserializer access is filed by its address under read or write.
        std::set<uint32_t> written;
        for (const auto& access : hardware->des->accesses())
            (access.write ? written : read).insert(access.address);
        const uint32_t txAmplitude = kvtest::GmslDeserializerModel::txAmplitudeRegister(c.link);
        // The reads are the link's lock and error registers, its amplitude register and 0x1403.
        // The writes are only 0x1403 and the amplitude register.
        EXPECT_EQ(read, (std::set<uint32_t>{hardware->des->lockRegister(c.link),
                                            hardware->des->errorRegister(c.link), txAmplitude, 0x1403}));
        EXPECT_EQ(written, (std::set<uint32_t>{0x1403, txAmplitude}));
    }
}

TEST_F(Sweep, UnknownModelsAndLinksAreRefused)
{
    struct Case {
        std::string model;
        int link;
        std::string error;
    };
    // Model names must match exactly: lowercase, a trailing space and a serializer name are
    // refused. Link 1 is Link B, which MAX96714 lacks, and link 7 is named unknown.
    for (const Case& c : {Case{"max96724", 0, "Unsupported deserializer for link margin algorithm: max96724"},
                          Case{"MAX96724 ", 0, "Unsupported deserializer for link margin algorithm: MAX96724 "},
                          Case{"MAX96717", 0, "Unsupported deserializer for link margin algorithm: MAX96717"},
                          Case{"MAX96714", 1, "MAX96714 does not support Link B"},
                          Case{"MAX96724", 7, "MAX96724 does not support Link unknown"}}) {
        SCOPED_TRACE(c.model);
        log.clear();
        // A local device with its own record; the fixture's serializer is reused.
        const GmslDevice des(kDes, ChipRecord(kDes, c.model), control);
        board->xu->clearLog();
        EXPECT_EQ(algo.ForwardMarginAlgo2(*serDevice, des, {c.link, 410, 50, 10, 2}, true, margin, Recorder()), -1);
        EXPECT_EQ(algo.ReverseMarginAlgo3(*serDevice, des, {c.link, 300, 50, 10, 2}, margin, Recorder()), -1);
        // The reverse sweep warns about its 300 mV start before its model check, so that warning
        // sits between the two refusals.
        EXPECT_EQ(Messages(KV_LOG_LEVEL_WARN),
                  (std::vector<std::string>{c.error, "Reverse channel must start at 250mV, adjusting from 300 mV",
                                            c.error}));
        EXPECT_TRUE(board->xu->transactions().empty());
    }
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(margin, 777);
}

TEST_F(Sweep, EmptyProgressIsNeverCalled)
{
    // Calling an empty std::function throws bad_function_call, so these calls return 0 only if the
    // sweeps never call an empty progress function.
    EXPECT_EQ(algo.ForwardMarginAlgo2(*serDevice, *desDevice, {0, 410, 380, 10, 0}, true, margin, {}), 0);
    EXPECT_EQ(algo.ReverseMarginAlgo3(*serDevice, *desDevice, {0, 250, 230, 10, 0}, margin, {}), 0);
}

}  // namespace sweeps
}  // namespace
