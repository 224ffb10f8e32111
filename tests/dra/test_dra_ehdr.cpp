// eHDR of the DRA camera over AP1302 registers: the product-ID gate of the mode and exposure
// counts, the eHDR-support gate of the ratios and ATM, the encodings and the cross-checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "DraBoard.h"

namespace {

using namespace dratest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each eHDR test starts from these AP1302 register values, so the expected words and messages
// below can be worked out from them. A test that needs another start changes a register before
// OpenCamera.
class DraEhdr : public DraBoard {
protected:
    void SetUp() override
    {
        DraBoard::SetUp();
        if (IsSkipped())
            return;
        ap1302->setRegister(0x52DE, 0x0001);  // mode 0
        // 0x0059 is binary 1011001: bits 0-2 hold 1 (minimum), bits 3-5 hold 3 (maximum) and bit 6
        // is set. The count setters must keep bit 6 and the other count.
        ap1302->setRegister(0x71EA, 0x0059);  // a bit of its own, maximum 3, minimum 1
        // Ratios are S8.8, so 0x0C00 is 12 × 256 and 0x1800 is 24 × 256. RatioBoundsMayMeet and
        // the cross-checks compare against these two values.
        ap1302->setRegister(0x71EC, 0x0C00);  // ratio minimum 12
        ap1302->setRegister(0x71EE, 0x1800);  // ratio maximum 24
        // ATM values are S4.12: 0x1000 = 4096 is 1.0 and 0x5000 = 20480 is 5.0.
        ap1302->setRegister(0x532E, 0x1000);  // ATM weight 1.0
        ap1302->setRegister(0x5342, 0x5000);  // ATM maximum 5.0
    }
};

// ---- The two gates ----

struct EhdrOperation {
    const char* name;
    bool productGate;  // else the eHDR-support gate
    // Each call passes arguments that are in range and consistent with what earlier entries in the
    // list have written. An operation that gets past its gate should therefore return 0.
    std::function<int(KvDRACamera&)> call;
    // EhdrGates expects this text after the operation's name in brackets.
    std::string gateMessage;
};

// The fourteen entries run in this order on one camera. The order matters: SeteHDRMinimum(2) sits
// under maximum 3, SeteHDRMaximum(4) sits above the new minimum 2, SeteHDRRatioMin(10) is below
// 24, SeteHDRRatioMax(30) is above 10, SeteHDRAtmWeight(2.0) is under 5.0 and SeteHDRAtmMax(6.0)
// is over the new weight 2.0.
const std::vector<EhdrOperation>& Operations()
{
    static const std::vector<EhdrOperation> operations = {
        {"GeteHDRMode", true, [](KvDRACamera& c) { int v = 0, f = 0; return c.GeteHDRMode(v, f); },
         "eHDR Mode is not supported on this device."},
        {"SeteHDRMode", true, [](KvDRACamera& c) { return c.SeteHDRMode(1); },
         "eHDR Mode is not supported on this device."},
        {"GeteHDRMinimum", true, [](KvDRACamera& c) { int v = 0, f = 0; return c.GeteHDRMinimum(v, f); },
         "eHDR Min Number is not supported on this device."},
        {"SeteHDRMinimum", true, [](KvDRACamera& c) { return c.SeteHDRMinimum(2); },
         "eHDR Min Number is not supported on this device."},
        {"GeteHDRMaximum", true, [](KvDRACamera& c) { int v = 0, f = 0; return c.GeteHDRMaximum(v, f); },
         "eHDR Max Number is not supported on this device."},
        {"SeteHDRMaximum", true, [](KvDRACamera& c) { return c.SeteHDRMaximum(4); },
         "eHDR Max Number is not supported on this device."},
        {"GeteHDRRatioMin", false, [](KvDRACamera& c) { int v = 0, f = 0; return c.GeteHDRRatioMin(v, f); },
         "eHDR Ratio Min is not supported on this device."},
        {"SeteHDRRatioMin", false, [](KvDRACamera& c) { return c.SeteHDRRatioMin(10); },
         "eHDR Ratio Min is not supported on this device."},
        {"GeteHDRRatioMax", false, [](KvDRACamera& c) { int v = 0, f = 0; return c.GeteHDRRatioMax(v, f); },
         "eHDR Ratio Max is not supported on this device."},
        {"SeteHDRRatioMax", false, [](KvDRACamera& c) { return c.SeteHDRRatioMax(30); },
         "eHDR Ratio Max is not supported on this device."},
        {"GeteHDRAtmWeight", false, [](KvDRACamera& c) { double v = 0; int f = 0; return c.GeteHDRAtmWeight(v, f); },
         "eHDR ATM Weight is not supported on this device."},
        {"SeteHDRAtmWeight", false, [](KvDRACamera& c) { return c.SeteHDRAtmWeight(2.0); },
         "eHDR ATM Weight is not supported on this device."},
        {"GeteHDRAtmMax", false, [](KvDRACamera& c) { double v = 0; int f = 0; return c.GeteHDRAtmMax(v, f); },
         "eHDR ATM Max is not supported on this device."},
        {"SeteHDRAtmMax", false, [](KvDRACamera& c) { return c.SeteHDRAtmMax(6.0); },
         "eHDR ATM Max is not supported on this device."},
    };
    return operations;
}

struct GateCase {
    uint16_t productId;
    bool productGate;  // "0821" and "0822" only
    bool supportGate;  // the eHDR product list
};

// gtest prints a parameter through this, so a failure names the product ID in hex.
void PrintTo(const GateCase& c, std::ostream* os) { *os << std::hex << c.productId; }

class EhdrGates : public DraEhdr, public ::testing::WithParamInterface<GateCase> {};

// One camera runs every operation in turn. Each operation is checked against the gate its row
// names, not against the other gate.
TEST_P(EhdrGates, OpenOrRefuseEveryOperation)
{
    auto camera = OpenCamera(GetParam().productId);
    for (const EhdrOperation& op : Operations()) {
        SCOPED_TRACE(op.name);
        // Both logs are emptied per operation, so the message and access checks see only the
        // current call.
        log.clear();
        ap1302->clearLog();
        // productGate picks which of the case's two answers applies to this operation.
        const bool open = op.productGate ? GetParam().productGate : GetParam().supportGate;
        const int result = op.call(*camera);
        if (open) {
            EXPECT_EQ(result, 0);
            EXPECT_THAT(Messages(), IsEmpty());
            // An operation past its gate must reach the AP1302 at least once.
            EXPECT_FALSE(ap1302->accesses().empty());
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_THAT(Messages(), ElementsAre("[" + std::string(op.name) + "] " + op.gateMessage));
            // A closed gate refuses before any register access, so the refusal costs no I2C
            // traffic.
            EXPECT_THAT(ap1302->accesses(), IsEmpty());
        }
    }
}

// 0x0821 and 0x0822 pass both gates, 0x55ED passes only the eHDR-support gate, and 0x1234 passes
// neither.
INSTANTIATE_TEST_SUITE_P(ProductIds, EhdrGates,
                         ::testing::Values(GateCase{0x0821, true, true}, GateCase{0x0822, true, true},
                                           GateCase{0x55ED, false, true}, GateCase{0x1234, false, false}));

// ---- Values, encodings and cross-checks (an AR0821 board passes both gates) ----

TEST_F(DraEhdr, ModeWordsAndAnInvalidWord)
{
    // An AR0821 ID passes both gates, so only values and encodings are under test here.
    auto camera = OpenCamera(0x0821);
    int mode = -1;
    int flag = -1;
    ASSERT_EQ(camera->GeteHDRMode(mode, flag), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(camera->SeteHDRMode(1), 0);
    // Mode 1 is written as 0x7FFF, and mode 0 is written back as the 0x0001 that SetUp stored.
    EXPECT_EQ(ap1302->registerValue(0x52DE), 0x7FFF);
    ASSERT_EQ(camera->GeteHDRMode(mode, flag), 0);
    EXPECT_EQ(mode, 1);
    ASSERT_EQ(camera->SeteHDRMode(0), 0);
    EXPECT_EQ(ap1302->registerValue(0x52DE), 0x0001);

    // 2 is outside 0 ~ 1: the setter refuses it and logs the range.
    EXPECT_EQ(camera->SeteHDRMode(2), -1);
    // 0x1234 is neither word the setter writes. The getter fails and leaves mode at the 9 it held.
    ap1302->setRegister(0x52DE, 0x1234);
    mode = 9;
    EXPECT_EQ(camera->GeteHDRMode(mode, flag), -1);
    EXPECT_EQ(mode, 9);
    EXPECT_THAT(Messages(), ElementsAre("[SeteHDRMode] eHDR Mode out of range: 2 (valid range: 0 ~ 1)",
                                        "[GeteHDRMode] Invalid eHDR mode value: 0x1234"));
}

struct CountCase {
    const char* name;
    // Picks SeteHDRMaximum over SeteHDRMinimum.
    bool maximum;
    int value;
    int result;
    uint16_t word;  // register afterwards
    // An empty message means nothing may be logged.
    std::string message;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class EhdrCounts : public DraEhdr, public ::testing::WithParamInterface<CountCase> {};

// Minimum in bits 0-2, maximum in bits 3-5; the other bits stay.
TEST_P(EhdrCounts, ReplaceTheirBitsWithinTheOtherBound)
{
    const CountCase& c = GetParam();
    auto camera = OpenCamera(0x0822);
    // Only the chosen count's three bits may change. On refusal the register must keep SetUp's
    // 0x0059.
    EXPECT_EQ(c.maximum ? camera->SeteHDRMaximum(c.value) : camera->SeteHDRMinimum(c.value), c.result);
    EXPECT_EQ(ap1302->registerValue(0x71EA), c.word);
    if (c.message.empty()) {
        EXPECT_THAT(Messages(), IsEmpty());
    } else {
        EXPECT_THAT(Messages(), ElementsAre(c.message));
    }
}

// Worked words from 0x0059 (min 1, max 3, bit 6 set): minimum 2 gives 0x005A, minimum 3 gives
// 0x005B, maximum 4 puts 100 in bits 3-5 for 0x0061, and maximum 1 gives 0x0049. Minimum 4 lies
// inside 1 ~ 4 but above the maximum 3, so it hits the cross-check. Minimum 5 and maximum 0 fail
// the range check first.
INSTANTIATE_TEST_SUITE_P(
    Cases, EhdrCounts,
    ::testing::Values(
        CountCase{"MinimumTwo", false, 2, 0, 0x005A, ""}, CountCase{"MinimumAtMaximum", false, 3, 0, 0x005B, ""},
        CountCase{"MinimumAboveMaximum", false, 4, -1, 0x0059,
                  "[SeteHDRMinimum] eHDR Exposure Min Number can't set value 4 upper than eHDR Exposure Max Number "
                  "value 3"},
        CountCase{"MinimumOutOfRange", false, 5, -1, 0x0059,
                  "[SeteHDRMinimum] eHDR Exposure Min Number out of range: 5 (valid range: 1 ~ 4)"},
        CountCase{"MaximumFour", true, 4, 0, 0x0061, ""}, CountCase{"MaximumAtMinimum", true, 1, 0, 0x0049, ""},
        CountCase{"MaximumOutOfRange", true, 0, -1, 0x0059,
                  "[SeteHDRMaximum] eHDR Exposure Max Number out of range: 0 (valid range: 1 ~ 4)"}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST_F(DraEhdr, MaximumBelowTheMinimumIsRefused)
{
    // 0x001A is binary 011010: minimum 2 in bits 0-2, maximum 3 in bits 3-5, bit 6 clear.
    ap1302->setRegister(0x71EA, 0x001A);  // maximum 3, minimum 2
    auto camera = OpenCamera(0x0821);
    EXPECT_EQ(camera->SeteHDRMaximum(1), -1);
    EXPECT_EQ(ap1302->registerValue(0x71EA), 0x001A);
    EXPECT_THAT(Messages(), ElementsAre("[SeteHDRMaximum] eHDR Exposure Max Number can't set value 1 lower than eHDR "
                                        "Exposure Min Number value 2"));
    // After the refusal both counts still read back as they were, with flag 0.
    int value = 0;
    int flag = -1;
    ASSERT_EQ(camera->GeteHDRMinimum(value, flag), 0);
    EXPECT_EQ(value, 2);
    ASSERT_EQ(camera->GeteHDRMaximum(value, flag), 0);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(flag, 0);
}

TEST_F(DraEhdr, AnUnreadableCountRegisterStopsTheSetterBeforeItsRangeCheck)
{
    // Only the read of 0x71EA is refused; writes to it still go through.
    ap1302->refuse(0x71EA, 1, EREMOTEIO, kvtest::AP1302Model::Direction::Reads);
    auto camera = OpenCamera(0x0821);
    // 9 is outside 1 ~ 4, yet no range message appears. The setter reads the count word before it
    // checks the range, and stops on the failed read.
    EXPECT_EQ(camera->SeteHDRMinimum(9), -1);
    EXPECT_THAT(Messages(), IsEmpty());
}

TEST_F(DraEhdr, RatiosAreS8_8RoundedAndSaturateAt128)
{
    auto camera = OpenCamera(0x0821);
    // 128 × 256 = 32768 does not fit a signed 16-bit word, so it saturates to 0x7FFF. Reading
    // back, 32767 / 256 = 127.996, which rounds to 128.
    ASSERT_EQ(camera->SeteHDRRatioMax(128), 0);
    EXPECT_EQ(ap1302->registerValue(0x71EE), 0x7FFF);
    int value = 0;
    int flag = -1;
    ASSERT_EQ(camera->GeteHDRRatioMax(value, flag), 0);
    EXPECT_EQ(value, 128);
    EXPECT_EQ(flag, 0);

    ASSERT_EQ(camera->SeteHDRRatioMin(20), 0);
    // 20 × 256 = 5120 = 0x1400.
    EXPECT_EQ(ap1302->registerValue(0x71EC), 0x1400);
    ap1302->setRegister(0x71EC, 0x0C40);  // 12.25
    ASSERT_EQ(camera->GeteHDRRatioMin(value, flag), 0);
    // 0x0C40 / 256 = 12.25, which rounds down to 12.
    EXPECT_EQ(value, 12);
    ap1302->setRegister(0x71EC, 0x0CC0);  // 12.75
    ASSERT_EQ(camera->GeteHDRRatioMin(value, flag), 0);
    // 0x0CC0 / 256 = 12.75, which rounds up to 13. So the getter rounds rather than truncates.
    EXPECT_EQ(value, 13);
}

TEST_F(DraEhdr, AtmIsS4_12AndSaturatesAtEight)
{
    auto camera = OpenCamera(0x0821);
    // 8.0 × 4096 = 32768 overflows S4.12 and saturates to 0x7FFF.
    ASSERT_EQ(camera->SeteHDRAtmMax(8.0), 0);
    EXPECT_EQ(ap1302->registerValue(0x5342), 0x7FFF);
    double value = 0;
    int flag = -1;
    ASSERT_EQ(camera->GeteHDRAtmMax(value, flag), 0);
    // 32767 / 4096: the getter returns the fraction unrounded, unlike the integer ratio getters.
    EXPECT_DOUBLE_EQ(value, 7.999755859375);
    EXPECT_EQ(flag, 0);

    ASSERT_EQ(camera->SeteHDRAtmWeight(4.0), 0);
    // 4.0 × 4096 = 16384 = 0x4000, the top of the 0 ~ 4 range.
    EXPECT_EQ(ap1302->registerValue(0x532E), 0x4000);
    ASSERT_EQ(camera->SeteHDRAtmWeight(0.3), 0);
    EXPECT_EQ(ap1302->registerValue(0x532E), 0x04CC);  // 1228.8 truncated
    ASSERT_EQ(camera->GeteHDRAtmWeight(value, flag), 0);
    // The getter returns the truncated 1228 / 4096 = 0.2998..., not the 0.3 that was set.
    EXPECT_DOUBLE_EQ(value, 1228.0 / 4096.0);
}

// The DRA encodes in double precision: just below 1228 / 4096 stays below it (the MCU boards,
// through single precision, write 0x04CC).
TEST_F(DraEhdr, AtmWeightIsEncodedInDoublePrecision)
{
    auto camera = OpenCamera(0x0821);
    // 0.2998046874 × 4096 = 1227.9999996 in double precision, which truncates to 1227 = 0x04CB.
    ASSERT_EQ(camera->SeteHDRAtmWeight(0.2998046874), 0);
    EXPECT_EQ(ap1302->registerValue(0x532E), 0x04CB);
}

// reg is the register the setter targets; unchanged is what it must still hold after the refusal.
struct CrossCheck {
    const char* name;
    std::function<int(KvDRACamera&)> call;
    uint16_t reg;
    uint16_t unchanged;
    std::string message;
};

void PrintTo(const CrossCheck& c, std::ostream* os) { *os << c.name; }

class EhdrCrossChecks : public DraEhdr, public ::testing::WithParamInterface<CrossCheck> {};

TEST_P(EhdrCrossChecks, RefuseAValuePastTheOtherBound)
{
    const CrossCheck& c = GetParam();
    // Weight 1.5 and maximum 2.0 replace SetUp's 1.0 and 5.0, leaving room for the ATM
    // cross-checks.
    ap1302->setRegister(0x532E, 0x1800);  // weight 1.5
    ap1302->setRegister(0x5342, 0x2000);  // maximum 2.0
    auto camera = OpenCamera(0x0821);
    EXPECT_EQ(c.call(*camera), -1);
    EXPECT_EQ(ap1302->registerValue(c.reg), c.unchanged);
    EXPECT_THAT(Messages(), ElementsAre(c.message));
}

// Rows are expected to fail against ratio bounds 12 ~ 24 and ATM bounds 1.5 ~ 2.0. Weight 4.5 also
// exceeds the maximum 2, and ATM max 0.5 also lies below the weight 1.5. Yet each logs only its
// range message, so the range check runs before the cross-check.
INSTANTIATE_TEST_SUITE_P(
    Bounds, EhdrCrossChecks,
    ::testing::Values(
        CrossCheck{"RatioMinAboveMax", [](KvDRACamera& c) { return c.SeteHDRRatioMin(30); }, 0x71EC, 0x0C00,
                   "[SeteHDRRatioMin] eHDR Ratio Min (30) cannot exceed eHDR Ratio Max (24)"},
        CrossCheck{"RatioMaxBelowMin", [](KvDRACamera& c) { return c.SeteHDRRatioMax(10); }, 0x71EE, 0x1800,
                   "[SeteHDRRatioMax] eHDR Ratio Max (10) cannot be less than eHDR Ratio Min (12)"},
        CrossCheck{"RatioOutOfRange", [](KvDRACamera& c) { return c.SeteHDRRatioMax(129); }, 0x71EE, 0x1800,
                   "[SeteHDRRatioMax] eHDR Ratio Max out of range: 129 (valid range: 1 ~ 128)"},
        CrossCheck{"AtmWeightAboveMax", [](KvDRACamera& c) { return c.SeteHDRAtmWeight(2.5); }, 0x532E, 0x1800,
                   "[SeteHDRAtmWeight] eHDR ATM Weight (2.5) cannot exceed eHDR ATM Max (2)"},
        CrossCheck{"AtmMaxBelowWeight", [](KvDRACamera& c) { return c.SeteHDRAtmMax(1.0); }, 0x5342, 0x2000,
                   "[SeteHDRAtmMax] eHDR ATM Max (1) cannot be less than eHDR ATM Weight (1.5)"},
        CrossCheck{"AtmWeightOutOfRange", [](KvDRACamera& c) { return c.SeteHDRAtmWeight(4.5); }, 0x532E, 0x1800,
                   "[SeteHDRAtmWeight] eHDR ATM Weight out of range: 4.5 (valid range: 0 ~ 4)"},
        CrossCheck{"AtmMaxOutOfRange", [](KvDRACamera& c) { return c.SeteHDRAtmMax(0.5); }, 0x5342, 0x2000,
                   "[SeteHDRAtmMax] eHDR ATM Max out of range: 0.5 (valid range: 1 ~ 8)"}),
    [](const ::testing::TestParamInfo<CrossCheck>& info) { return std::string(info.param.name); });

// Each ratio bound may be set to the other's value.
TEST_F(DraEhdr, RatioBoundsMayMeet)
{
    auto camera = OpenCamera(0x0821);
    // Equal bounds are accepted: the maximum drops to 12 and is written as 12 × 256 = 0x0C00.
    ASSERT_EQ(camera->SeteHDRRatioMax(12), 0);  // the minimum is 12
    EXPECT_EQ(ap1302->registerValue(0x71EE), 0x0C00);
    // Lowering the minimum straight in the register lets the other direction be tried against a
    // maximum of 12.
    ap1302->setRegister(0x71EC, 0x0A00);  // minimum 10
    ASSERT_EQ(camera->SeteHDRRatioMin(12), 0);  // the maximum is 12 now
    EXPECT_EQ(ap1302->registerValue(0x71EC), 0x0C00);
    EXPECT_THAT(Messages(), IsEmpty());
}

TEST_F(DraEhdr, AnUnreadableOtherBoundStopsTheSetter)
{
    // One refused read on each other-bound register is enough to stop both setters below.
    ap1302->refuse(0x71EE, 1, EREMOTEIO, kvtest::AP1302Model::Direction::Reads);
    ap1302->refuse(0x5342, 1, EREMOTEIO, kvtest::AP1302Model::Direction::Reads);
    auto camera = OpenCamera(0x0821);
    EXPECT_EQ(camera->SeteHDRRatioMin(10), -1);
    EXPECT_EQ(camera->SeteHDRAtmWeight(1.0), -1);
    // Both target registers keep SetUp's words and nothing is logged. A failed read of the other
    // bound stops the setter silently, before any write.
    EXPECT_EQ(ap1302->registerValue(0x71EC), 0x0C00);
    EXPECT_EQ(ap1302->registerValue(0x532E), 0x1000);
    EXPECT_THAT(Messages(), IsEmpty());
}

}  // namespace
