#include "gmsl/GMSLAlgo.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <utility>

#include "foundation/KvLogger.h"
#include "foundation/KvSleep.h"
#include "gmsl/LinkRegisterJournal.h"
#include "gmsl/SweepRestoreGuard.h"

namespace {

using Progress = std::function<void(int)>;

constexpr const char* kForward = "ForwardMarginAlgo2";
constexpr const char* kReverse = "ReverseMarginAlgo3";

// Serializer registers.
constexpr uint16_t kSerMainFfe = 0x14C9;          // RLMSC9
constexpr uint16_t kSerReplicaFfe = 0x14CA;       // RLMSCA
constexpr uint16_t kSerTxControl = 0x14CE;        // RLMSCE
constexpr uint16_t kSerMinTuneAmplitude = 0x14BA; // RLMSBA
constexpr uint16_t kSerTxAmplitude = 0x14C8;      // RLMSC8
constexpr uint16_t kSerReplicaHigh = 0x1485;      // RLMS85
constexpr uint16_t kSerReplicaLow = 0x1484;
constexpr uint16_t kSerPeriodicAdapt = 0x14A4;    // RLMSA4
constexpr uint16_t kSerEom = 0x1404;              // RLMS4
constexpr uint16_t kSerGlobalAdapt = 0x1403;      // RLMS3
constexpr uint16_t kSerErrorCount = 0x0022;
// Deserializer global adaptation, the same register for every link.
constexpr uint16_t kDesGlobalAdapt = 0x1403;

constexpr uint8_t kLockBit = 0x08;
constexpr uint8_t kManualTxBit = 0x80;
constexpr int kReverseStartMv = 250;
constexpr int kErrorReadAttempts = 5;
constexpr uint32_t kRetryPauseUs = 50000;
constexpr uint32_t kAdaptPulseUs = 100000;
constexpr uint32_t kMicrosecondsPerSecond = 1000000;

enum class TestOutcome { Passed, Failed, IoError };

using DesRegisterMap = std::map<std::string, std::map<LinkId, DesLinkRegisters>>;

const DesRegisterMap& GetDesRegisterMap()
{
    static const DesRegisterMap map = [] {
        const std::map<LinkId, DesLinkRegisters> twoLinks = {
            {LinkId::A, {0x0013, 0x0022, 0x1495, "A"}},
            {LinkId::B, {0x5009, 0x0023, 0x1595, "B"}},
        };
        return DesRegisterMap{
            {"MAX96714", {{LinkId::A, {0x0013, 0x0022, 0x1495, "A"}}}},
            {"MAX96716A", twoLinks},
            {"MAX9296A", twoLinks},
            {"MAX96724",
             {{LinkId::A, {0x001A, 0x0035, 0x1495, "A"}},
              {LinkId::B, {0x000A, 0x0036, 0x1595, "B"}},
              {LinkId::C, {0x000B, 0x0037, 0x1695, "C"}},
              {LinkId::D, {0x000C, 0x0038, 0x1795, "D"}}}},
        };
    }();
    return map;
}

std::string LinkLetterOrUnknown(LinkId link)
{
    const std::string letter = ConvertLinktoString(link);
    return letter.empty() ? std::string("unknown") : letter;
}

DesLinkRegisters GetDesLinkRegisters(const GmslDevice& des, LinkId link)
{
    const std::string model = des.GetModelName();
    const DesRegisterMap& map = GetDesRegisterMap();
    const auto links = map.find(model);
    if (links == map.end()) {
        KvLogger::error("Unsupported deserializer for link margin algorithm: {}", model);
        return {};
    }
    const auto row = links->second.find(link);
    if (row == links->second.end()) {
        KvLogger::error("{} does not support Link {}", model, LinkLetterOrUnknown(link));
        return {};
    }
    return row->second;
}

int ToCode(int mv, bool useOffset)
{
    long code = std::lround((mv + 174.5) / 5.35);
    if (code <= 63 && useOffset)
        code -= 35;
    return static_cast<int>(std::clamp(code, 0L, 127L));
}

int ToMillivolts(int code, bool useOffset)
{
    if (code <= 63 && useOffset)
        code += 35;
    return static_cast<int>(std::lround(code * 5.35 - 174.5));
}

int ReplicaAmplitude(int mv)
{
    return mv > 185 ? static_cast<int>((mv - 194.6) * 0.568 + 14.8) : 6;
}

uint8_t ReplicaHighByte(int replica)
{
    return static_cast<uint8_t>(0x80 + replica / 2);
}

uint8_t ReplicaLowByte(int replica)
{
    return (replica % 2 != 0) ? 0x80 : 0x00;
}

uint8_t ReverseAmplitudeByte(int mv)
{
    return static_cast<uint8_t>(kManualTxBit | ((mv / 10) & 0x3F));
}

void Report(const Progress& progress, int percent)
{
    if (progress)
        progress(percent);
}

// Progress of test n of a sweep of `steps` tests: 15..85. A range shorter than one step still
// counts as one step.
int TestProgress(int n, int steps)
{
    return static_cast<int>(static_cast<int64_t>(n) * 70 / std::max(steps, 1) + 15);
}

void Dwell(int32_t seconds)
{
    if (seconds > 0)
        KvSleepMicroseconds(static_cast<uint32_t>(seconds) * kMicrosecondsPerSecond);
}

bool Read(const GmslDevice& device, uint16_t reg, uint8_t& value, const char* function)
{
    if (device.ReadReg(reg, value) == 0)
        return true;
    KvLogger::error("[{}][{}] Failed to read register 0x{:04X} of device 0x{:02X}.", function, __LINE__, reg,
                    device.GetAddress());
    return false;
}

bool StepIsValid(const AlgoParams& params, const char* function)
{
    if (params.stepMv > 0)
        return true;
    KvLogger::error("[{}][{}] Amplitude step must be greater than 0 mV, got {} mV.", function, __LINE__,
                    params.stepMv);
    return false;
}

void LogSweepParameters(const AlgoParams& params)
{
    KvLogger::trace("[Step 5] Starting amplitude sweep...");
    KvLogger::trace("Start: {} mV", params.startMv);
    KvLogger::trace("Stop:  {} mV", params.stopMv);
    KvLogger::trace("Step:  {} mV", params.stepMv);
    KvLogger::trace("Dwell: {} s", params.dwellSec);
}

// A read of the deserializer's lock register, 0 before the read.
bool ReadLock(const GmslDevice& des, const DesLinkRegisters& regs, uint8_t& lock, const char* function)
{
    lock = 0;
    return Read(des, regs.lockReg, lock, function);
}

// Writes each (register, value) in turn; false when a write failed (the others are still tried).
bool WriteAll(const GmslDevice& device, std::initializer_list<std::pair<uint16_t, uint8_t>> writes,
              const char* function)
{
    bool ok = true;
    for (const auto& w : writes) {
        if (device.WriteReg(w.first, w.second) == 0)
            continue;
        KvLogger::error("[{}][{}] Failed to write register 0x{:04X} of device 0x{:02X}.", function, __LINE__, w.first,
                        device.GetAddress());
        ok = false;
    }
    return ok;
}

// After a restore the link must be sound again, judged as a test judges it: locked (a lock register
// that cannot be read counts as not locked), and no errors on `counter`'s count over at least an
// adaptation pulse: the count is read once, which clears what the tests left in it, and again after
// the wait (a count that cannot be read counts as errors). The lock bit follows the forward
// channel only, so the count is what shows a reverse channel left failing.
bool SoundAfterRestore(const GmslDevice& des, const DesLinkRegisters& regs, const GmslDevice& counter,
                       uint16_t errorReg, const char* function)
{
    uint8_t lock = 0;
    if (!ReadLock(des, regs, lock, function) || (lock & kLockBit) == 0) {
        KvLogger::error("[{}][{}] Link {} not locked after the restore (CTRL3 = 0x{:02X}); setting the end state of "
                        "the sweep.",
                        function, __LINE__, regs.linkName, lock);
        return false;
    }
    uint8_t errors = 0;
    const bool cleared = Read(counter, errorReg, errors, function);
    KvSleepMicroseconds(kAdaptPulseUs);
    errors = 0;
    if (!cleared || !Read(counter, errorReg, errors, function)) {
        KvLogger::error("[{}][{}] Link {} error count unknown after the restore; setting the end state of the sweep.",
                        function, __LINE__, regs.linkName);
        return false;
    }
    if (errors != 0) {
        KvLogger::error("[{}][{}] Link {} counts {} errors after the restore (register 0x{:04X} of device 0x{:02X}); "
                        "setting the end state of the sweep.",
                        function, __LINE__, regs.linkName, static_cast<unsigned>(errors), errorReg,
                        counter.GetAddress());
        return false;
    }
    KvLogger::trace("[OK] Link {} is LOCKED and error free after the restore.", regs.linkName);
    return true;
}

// What tells the two sweeps' checks apart: the function they report under, the texts of their
// messages and where the errors of the link are counted. Every text of a row is filled with the
// same values in both rows (named below); a text that leaves one out picks the others by number.
struct SweepWords {
    const char* function;
    const char* notLocked;        // error: function, line, link, lock byte
    const char* errorsCheck;      // link
    const char* retry;            // warning: attempt, link, errors
    const char* stillErrors;      // error: function, line, link, errors
    const char* noInitialErrors;  // none
    const char* lockedErrorFree;  // link
    const char* lostLock;         // lock byte
    const char* errorsDetected;   // errors
};

// The forward sweep counts errors at the deserializer, the reverse one at the serializer.
const SweepWords kForwardWords{kForward,
                               "[{}][{}] Link {} not locked (0x{:02X}). Verify link before running.",
                               "[Step 2] Checking initial errors on Deserializer Link {}.",
                               "Retry {}/5: Link {} has {} errors, waiting 50ms...",
                               "[{}][{}] Link {} still has {} errors after 5 retries",
                               "[OK] No initial errors.",
                               "[Step 3] Link {} is locked and running error free.",
                               "[X] Link LOST LOCK (CTRL3 = 0x{:02X})",
                               "[X] Errors detected: {}"};
const SweepWords kReverseWords{kReverse,
                               "[{}][{}] Link {} not locked initially (CTRL3 = 0x{:02X}).",
                               "[Step 2] Checking initial errors on Serializer...",
                               "Retry {0}/5: Serializer has {2} errors, waiting 50ms...",
                               "[{0}][{1}] Serializer still has {3} errors after 5 retries",
                               "[OK] No initial errors on Serializer",
                               "[Step 3] Link {} is locked and running error free",
                               "[X] Link LOST LOCK (CTRL3 = 0x{:02X}).",
                               "[X] Errors detected on Serializer: {}"};

// Where a sweep reads the error count of the link.
struct ErrorCounter {
    const GmslDevice& device;
    uint16_t reg;
};

int CheckLock(const GmslDevice& des, const DesLinkRegisters& regs, const SweepWords& words)
{
    KvLogger::trace("[Step 1] Checking LOCK status on Deserializer Link {}.", regs.linkName);
    uint8_t lock = 0;
    if (!ReadLock(des, regs, lock, words.function))
        return -1;
    if ((lock & kLockBit) == 0) {
        KvLogger::error(fmt::runtime(words.notLocked), words.function, __LINE__, regs.linkName, lock);
        return -1;
    }
    KvLogger::trace("[OK] Link {} is LOCKED.", regs.linkName);
    return 0;
}

int CheckInitialErrors(const ErrorCounter& counter, const DesLinkRegisters& regs, const SweepWords& words)
{
    KvLogger::trace(fmt::runtime(words.errorsCheck), regs.linkName);
    uint8_t errors = 0;
    for (int attempt = 1; attempt <= kErrorReadAttempts; ++attempt) {
        if (!Read(counter.device, counter.reg, errors, words.function))
            return -1;
        if (errors == 0)
            break;
        KvLogger::warn(fmt::runtime(words.retry), attempt, regs.linkName, static_cast<unsigned>(errors));
        KvSleepMicroseconds(kRetryPauseUs);
    }
    if (errors != 0) {
        KvLogger::error(fmt::runtime(words.stillErrors), words.function, __LINE__, regs.linkName,
                        static_cast<unsigned>(errors));
        return -1;
    }
    KvLogger::trace(fmt::runtime(words.noInitialErrors));
    return 0;
}

// After a test's adaptation pulse: lock still there and no errors over the dwell time.
TestOutcome ObserveLink(const GmslDevice& des, const DesLinkRegisters& regs, const ErrorCounter& counter,
                        int32_t dwellSec, const SweepWords& words)
{
    uint8_t lock = 0;
    if (!ReadLock(des, regs, lock, words.function))
        return TestOutcome::IoError;
    if ((lock & kLockBit) == 0) {
        KvLogger::trace(fmt::runtime(words.lostLock), lock);
        return TestOutcome::Failed;
    }
    KvLogger::trace("[OK] Link still LOCKED");

    uint8_t errors = 0;
    if (!Read(counter.device, counter.reg, errors, words.function))
        return TestOutcome::IoError;
    KvLogger::trace("Waiting {} s for error observation...", dwellSec);
    Dwell(dwellSec);
    errors = 0;
    if (!Read(counter.device, counter.reg, errors, words.function))
        return TestOutcome::IoError;
    if (errors != 0) {
        KvLogger::trace(fmt::runtime(words.errorsDetected), static_cast<unsigned>(errors));
        return TestOutcome::Failed;
    }
    KvLogger::trace("[OK] No errors detected");
    return TestOutcome::Passed;
}

// What one sweep direction does in its own way, around the steps the two share.
struct SweepSteps {
    const SweepWords& words;
    std::function<ErrorCounter(const DesLinkRegisters&)> counter;
    // The registers the sweep may write, as found before its first write.
    std::function<bool(const DesLinkRegisters&, LinkRegisterJournal&)> snapshot;
    // Step 4: the chips' test setup.
    std::function<bool(const DesLinkRegisters&, LinkRegisterJournal&)> apply;
    // One test at `amplitude`, which becomes the amplitude tested (its code's when snapping).
    std::function<TestOutcome(const DesLinkRegisters&, LinkRegisterJournal&, int& amplitude)> test;
    // Step 6: the margin after the sweep ended with `outcome` at `amplitude`.
    std::function<int(TestOutcome outcome, int amplitude)> margin;
    // Step 7: the link back as found; `pulsed` when a test ran.
    std::function<bool(const DesLinkRegisters&, LinkRegisterJournal&, bool pulsed)> restore;
};

// Steps 0 to 7 of a sweep from the amplitude `start` down: the link checked, set up, tested step by
// step and put back. 0 with the margin in `marginMv`, or -1 (`marginMv` untouched).
int RunSweep(const GmslDevice& des, const AlgoParams& params, const SweepSteps& sweep, int start, int& marginMv,
             const Progress& progress)
{
    const SweepWords& words = sweep.words;
    if (!StepIsValid(params, words.function))
        return -1;
    const DesLinkRegisters regs = GetDesLinkRegisters(des, static_cast<LinkId>(params.link));
    if (regs.linkName.empty())
        return -1;
    if (CheckLock(des, regs, words) != 0)
        return -1;
    Report(progress, 5);
    if (CheckInitialErrors(sweep.counter(regs), regs, words) != 0)
        return -1;
    Report(progress, 10);
    KvLogger::trace(fmt::runtime(words.lockedErrorFree), regs.linkName);

    // From here on the link goes back as found on every way out.
    LinkRegisterJournal journal;
    if (!sweep.snapshot(regs, journal))
        return -1;
    bool pulsed = false;
    SweepRestoreGuard restore([&] { return sweep.restore(regs, journal, pulsed); });
    if (!sweep.apply(regs, journal))
        return -1;
    Report(progress, 15);

    LogSweepParameters(params);
    int amplitude = start;
    const int steps = (start - params.stopMv) / params.stepMv;
    TestOutcome outcome = TestOutcome::Passed;
    for (int n = 1; amplitude > params.stopMv; ++n) {
        KvLogger::trace("[Test #{}] Amplitude: {} mV", n, amplitude);
        Report(progress, TestProgress(n, steps));
        outcome = sweep.test(regs, journal, amplitude);
        pulsed = true;
        if (outcome != TestOutcome::Passed)
            break;
        amplitude -= params.stepMv;
    }
    if (outcome == TestOutcome::IoError)
        return -1;

    const int margin = sweep.margin(outcome, amplitude);
    Report(progress, 90);

    if (!restore.Run())
        return -1;
    marginMv = margin;
    Report(progress, 100);
    return 0;
}

// ---- forward sweep ----

bool ApplyForwardSettings(const GmslDevice& ser, LinkRegisterJournal& journal)
{
    KvLogger::trace("[Step 4] Applying initial settings...");
    KvLogger::trace("a. Disabling SER Main FFE   (RLMSC9 = 0x00)...");
    if (!journal.Write(ser, kSerMainFfe, 0x00, kForward))
        return false;
    KvLogger::trace("b. Disabling SER Replica FFE (RLMSCA = 0x00)...");
    if (!journal.Write(ser, kSerReplicaFfe, 0x00, kForward))
        return false;
    KvLogger::trace("c. Enabling Serializer TX Control (RLMSCE = 0x3E)...");
    if (!journal.Write(ser, kSerTxControl, 0x3E, kForward))
        return false;
    KvLogger::trace("d. Setting Serializer Minimum Tune Amp (RLMSBA = 0x08)...");
    if (!journal.Write(ser, kSerMinTuneAmplitude, 0x08, kForward))
        return false;
    KvLogger::trace("[OK] Initial settings applied.");
    return true;
}

// Pulses the deserializer's global adaptation.
bool PulseDesAdapt(const GmslDevice& des, LinkRegisterJournal& journal)
{
    const bool set = journal.Write(des, kDesGlobalAdapt, 0x8A, kForward);
    KvSleepMicroseconds(kAdaptPulseUs);
    const bool cleared = set && journal.Write(des, kDesGlobalAdapt, 0x0A, kForward);
    return set && cleared;
}

bool SetForwardAmplitude(const GmslDevice& ser, LinkRegisterJournal& journal, int code, int amplitude)
{
    KvLogger::trace("TX_Amplitude_Code = {} (0x{:02X})", code, code);
    KvLogger::trace("Setting Serializer TX Amplitude (RLMSC8 = 0x{:02X}))...", code);
    if (!journal.Write(ser, kSerTxAmplitude, static_cast<uint8_t>(code), kForward))
        return false;
    const int replica = ReplicaAmplitude(amplitude);
    KvLogger::trace("Replica amplitude = {}", replica);
    return journal.Write(ser, kSerReplicaHigh, ReplicaHighByte(replica), kForward) &&
           journal.Write(ser, kSerReplicaLow, ReplicaLowByte(replica), kForward);
}

// One forward test; `amplitude` becomes the amplitude its code stands for when snapping.
TestOutcome RunForwardTest(const GmslDevice& ser, const GmslDevice& des, LinkRegisterJournal& journal,
                           const DesLinkRegisters& regs, const AlgoParams& params, bool snapToCode, int& amplitude)
{
    const int code = ToCode(amplitude, false);
    if (snapToCode)
        amplitude = ToMillivolts(code, false);
    if (!SetForwardAmplitude(ser, journal, code, amplitude))
        return TestOutcome::IoError;
    KvLogger::trace("Enabling Deserializer global adapt...");
    if (!PulseDesAdapt(des, journal))
        return TestOutcome::IoError;
    return ObserveLink(des, regs, {des, regs.errCountReg}, params.dwellSec, kForwardWords);
}

// The margin after the sweep: initial amplitude - last passing one. After a failure the last
// passing amplitude is one step above the failing one; after a full pass one step above the first
// amplitude not tested.
int ForwardMargin(TestOutcome outcome, int amplitude, int stepMv, int initial)
{
    KvLogger::trace("[Step 6] Calculating Link Margin...");
    const int lastPassing = amplitude + stepMv;
    if (outcome == TestOutcome::Failed) {
        KvLogger::trace("Failure detected at {} mV", amplitude);
        KvLogger::trace("Last passing amplitude: {} mV", lastPassing);
    } else {
        KvLogger::trace("Test completed successfully down to {} mV", lastPassing);
    }
    const int margin = initial - lastPassing;
    KvLogger::trace("RESULT: Forward Link Margin = {} mV (Initial {} mV - Final Passing {} mV)", margin, initial,
                    lastPassing);
    return margin;
}

// The registers the forward sweep may write, as found before its first write.
bool SnapshotForward(const GmslDevice& ser, const GmslDevice& des, LinkRegisterJournal& journal)
{
    return journal.Snapshot(ser,
                            {kSerMainFfe, kSerReplicaFfe, kSerTxControl, kSerMinTuneAmplitude, kSerTxAmplitude,
                             kSerReplicaHigh, kSerReplicaLow},
                            kForward) &&
           journal.Snapshot(des, {kDesGlobalAdapt}, kForward);
}

// The forward sweep's own end state, for a link that the found values did not bring back: the
// serializer's test setup with the initial amplitude, TX control 0x01, and one adaptation pulse.
void SetForwardEndState(const GmslDevice& ser, const GmslDevice& des, int initial)
{
    KvLogger::trace("[Step 7] Restoring Serializer settings to initial {} mV...", initial);
    const int code = ToCode(initial, false);
    const int replica = ReplicaAmplitude(initial);
    WriteAll(ser,
             {{kSerMainFfe, 0x00}, {kSerReplicaFfe, 0x00}, {kSerMinTuneAmplitude, 0x08},
              {kSerTxAmplitude, static_cast<uint8_t>(code)}, {kSerTxControl, 0x01},
              {kSerReplicaHigh, ReplicaHighByte(replica)}},
             kForward);
    KvLogger::trace("Enabling Deserializer global adapt...");
    WriteAll(des, {{kDesGlobalAdapt, 0x8A}}, kForward);
    KvSleepMicroseconds(kAdaptPulseUs);
    KvLogger::trace("Disabling Deserializer global adapt...");
    WriteAll(des, {{kDesGlobalAdapt, 0x0A}}, kForward);
}

// Puts back what the forward sweep wrote: the serializer's registers, then (when the sweep pulsed
// it) one more adaptation pulse of the deserializer at the restored amplitude, released to the value
// found. A link that is not sound then (not locked, or its deserializer counting errors) gets the
// sweep's own end state. Nothing is written when the sweep wrote nothing; false when a write failed
// or the link was not sound.
bool RestoreForward(const GmslDevice& ser, const GmslDevice& des, const DesLinkRegisters& regs,
                    LinkRegisterJournal& journal, int initial)
{
    if (journal.Empty())
        return true;
    KvLogger::trace("[Step 7] Restoring the link registers as found...");
    bool ok = journal.PutBack(ser, kForward);
    if (journal.Holds(des, kDesGlobalAdapt)) {
        KvLogger::trace("Enabling Deserializer global adapt...");
        ok = journal.Write(des, kDesGlobalAdapt, 0x8A, kForward) && ok;
        KvSleepMicroseconds(kAdaptPulseUs);
        KvLogger::trace("Disabling Deserializer global adapt...");
    }
    ok = journal.PutBack(des, kForward) && ok;
    if (SoundAfterRestore(des, regs, des, regs.errCountReg, kForward))
        return ok;
    SetForwardEndState(ser, des, initial);
    return false;
}

// ---- reverse sweep ----

bool ApplyReverseSettings(const GmslDevice& ser, const GmslDevice& des, const DesLinkRegisters& regs,
                          LinkRegisterJournal& journal)
{
    KvLogger::trace("[Step 4] Applying initial settings...");
    KvLogger::trace("a. Turning off Periodic Adapt on Serializer (RLMSA4 = 0x00)...");
    if (!journal.Write(ser, kSerPeriodicAdapt, 0x00, kReverse))
        return false;
    KvLogger::trace("b. Turning off EOM on Serializer (RLMS4 = 0x00)...");
    if (!journal.Write(ser, kSerEom, 0x00, kReverse))
        return false;
    KvLogger::trace("c. Turning off Global Adapt on Serializer (RLMS3 = 0x00)...");
    if (!journal.Write(ser, kSerGlobalAdapt, 0x00, kReverse))
        return false;
    KvLogger::trace("d. Enabling Manual TX on Deserializer Link {} (RLMS95[7] = 1)...", regs.linkName);
    if (!journal.SetBits(des, regs.txAmpReg, kManualTxBit, kReverse))
        return false;
    KvLogger::trace("e. Clear errors on Serializer");
    uint8_t discarded = 0;
    if (!Read(ser, kSerErrorCount, discarded, kReverse))
        return false;
    KvLogger::trace("[OK] Initial settings applied");
    return true;
}

TestOutcome RunReverseTest(const GmslDevice& ser, const GmslDevice& des, LinkRegisterJournal& journal,
                           const DesLinkRegisters& regs, const AlgoParams& params, int amplitude)
{
    const int code = amplitude / 10;
    KvLogger::trace("TX_Amplitude_Code = {} (0x{:02X})", code, code);
    const uint8_t byte = ReverseAmplitudeByte(amplitude);
    KvLogger::trace("Setting DES TX Amplitude (RLMS95 = 0x{:02X})...", byte);
    if (!journal.Write(des, regs.txAmpReg, byte, kReverse))
        return TestOutcome::IoError;

    KvLogger::trace("Enabling Serializer global adapt...");
    const bool set = journal.Write(ser, kSerGlobalAdapt, 0x80, kReverse);
    KvSleepMicroseconds(kAdaptPulseUs);
    if (!set || !journal.Write(ser, kSerGlobalAdapt, 0x00, kReverse))
        return TestOutcome::IoError;
    return ObserveLink(des, regs, {ser, kSerErrorCount}, params.dwellSec, kReverseWords);
}

// The margin after the sweep: 250 mV - last passing amplitude, which is the stop amplitude after a
// full pass and one step above the failing one after a failure.
int ReverseMargin(TestOutcome outcome, int amplitude, const AlgoParams& params)
{
    KvLogger::trace("[Step 6] Calculating Link Margin...");
    int lastPassing = params.stopMv;
    if (outcome == TestOutcome::Failed) {
        lastPassing = amplitude + params.stepMv;
        KvLogger::trace("Failure detected at {} mV", amplitude);
        KvLogger::trace("Last passing amplitude: {} mV", lastPassing);
    } else {
        KvLogger::trace("Test completed successfully down to {} mV", params.stopMv);
    }
    const int margin = kReverseStartMv - lastPassing;
    KvLogger::trace("RESULT: Reverse Link Margin = {} mV (Initial {} mV - Final Passing {} mV)", margin,
                    kReverseStartMv, lastPassing);
    return margin;
}

// The registers the reverse sweep may write, as found before its first write.
bool SnapshotReverse(const GmslDevice& ser, const GmslDevice& des, const DesLinkRegisters& regs,
                     LinkRegisterJournal& journal)
{
    return journal.Snapshot(ser, {kSerPeriodicAdapt, kSerEom, kSerGlobalAdapt}, kReverse) &&
           journal.Snapshot(des, {regs.txAmpReg}, kReverse);
}

// The reverse sweep's own end state, for a link that the found values did not bring back: the
// serializer's adaptation off and the deserializer's manual amplitude at 250 mV.
void SetReverseEndState(const GmslDevice& ser, const GmslDevice& des, const DesLinkRegisters& regs)
{
    const uint8_t start = ReverseAmplitudeByte(kReverseStartMv);
    KvLogger::trace("[Step 7] Restoring Deserializer TX Amplitude to {} mV (RLMS95=0x{:02X})...", kReverseStartMv,
                    start);
    WriteAll(ser, {{kSerPeriodicAdapt, 0x00}, {kSerEom, 0x00}, {kSerGlobalAdapt, 0x00}}, kReverse);
    WriteAll(des, {{regs.txAmpReg, start}}, kReverse);
}

// Puts back what the reverse sweep wrote: the deserializer's TX amplitude, then (when the sweep
// pulsed it) one more adaptation pulse of the serializer, then the serializer's registers. A link
// that is not sound then (not locked, or the serializer counting errors on the reverse channel) gets
// the sweep's own end state. Nothing is written when the sweep wrote nothing; false when a write
// failed or the link was not sound.
bool RestoreReverse(const GmslDevice& ser, const GmslDevice& des, const DesLinkRegisters& regs,
                    LinkRegisterJournal& journal, bool pulsed)
{
    if (journal.Empty())
        return true;
    KvLogger::trace("[Step 7] Restoring the link registers as found...");
    bool ok = journal.PutBack(des, kReverse);
    if (pulsed && journal.Holds(ser, kSerGlobalAdapt)) {
        KvLogger::trace("Enabling Serializer global adapt...");
        ok = journal.Write(ser, kSerGlobalAdapt, 0x80, kReverse) && ok;
        KvSleepMicroseconds(kAdaptPulseUs);
    }
    ok = journal.PutBack(ser, kReverse) && ok;
    if (SoundAfterRestore(des, regs, ser, kSerErrorCount, kReverse))
        return ok;
    SetReverseEndState(ser, des, regs);
    return false;
}

}  // namespace

int GMSLAlgo::AmplitudeToCode(int mv, bool useOffset) const
{
    return ToCode(mv, useOffset);
}

int GMSLAlgo::CodeToAmplitude(int code, bool useOffset) const
{
    return ToMillivolts(code, useOffset);
}

int GMSLAlgo::ForwardMarginAlgo2(const GmslDevice& ser, const GmslDevice& des, const AlgoParams& params,
                                 bool snapToCode, int& marginMv, std::function<void(int)> progress)
{
    const int initial = snapToCode ? ToMillivolts(ToCode(params.startMv, false), false) : params.startMv;
    const SweepSteps forward{
        kForwardWords,
        [&](const DesLinkRegisters& regs) { return ErrorCounter{des, regs.errCountReg}; },
        [&](const DesLinkRegisters&, LinkRegisterJournal& journal) { return SnapshotForward(ser, des, journal); },
        [&](const DesLinkRegisters&, LinkRegisterJournal& journal) { return ApplyForwardSettings(ser, journal); },
        [&](const DesLinkRegisters& regs, LinkRegisterJournal& journal, int& amplitude) {
            return RunForwardTest(ser, des, journal, regs, params, snapToCode, amplitude);
        },
        [&](TestOutcome outcome, int amplitude) { return ForwardMargin(outcome, amplitude, params.stepMv, initial); },
        [&](const DesLinkRegisters& regs, LinkRegisterJournal& journal, bool) {
            return RestoreForward(ser, des, regs, journal, initial);
        }};
    return RunSweep(des, params, forward, initial, marginMv, progress);
}

int GMSLAlgo::ReverseMarginAlgo3(const GmslDevice& ser, const GmslDevice& des, const AlgoParams& params,
                                 int& marginMv, std::function<void(int)> progress)
{
    if (params.startMv != kReverseStartMv)
        KvLogger::warn("Reverse channel must start at 250mV, adjusting from {} mV", params.startMv);
    const SweepSteps reverse{
        kReverseWords,
        [&](const DesLinkRegisters&) { return ErrorCounter{ser, kSerErrorCount}; },
        [&](const DesLinkRegisters& regs, LinkRegisterJournal& journal) {
            return SnapshotReverse(ser, des, regs, journal);
        },
        [&](const DesLinkRegisters& regs, LinkRegisterJournal& journal) {
            return ApplyReverseSettings(ser, des, regs, journal);
        },
        [&](const DesLinkRegisters& regs, LinkRegisterJournal& journal, int& amplitude) {
            return RunReverseTest(ser, des, journal, regs, params, amplitude);
        },
        [&](TestOutcome outcome, int amplitude) { return ReverseMargin(outcome, amplitude, params); },
        [&](const DesLinkRegisters& regs, LinkRegisterJournal& journal, bool pulsed) {
            return RestoreReverse(ser, des, regs, journal, pulsed);
        }};
    return RunSweep(des, params, reverse, kReverseStartMv, marginMv, progress);
}
