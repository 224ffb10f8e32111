// Telling the QAPO product from its sensor: directly through the AP1302's own sensor transfers when
// it runs its boot data, else after a bare bring-up through its sensor-interface engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "DraBoard.h"
#include "KvFirmwareApi.h"
#include "firmware/KvQAPOFirmwareUpgrade.h"

namespace {

using namespace dratest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Pause lengths as recordedSleeps reports them, in microseconds: 50000 for 50 ms, 100000 for 100
// ms.
constexpr uint32_t k50ms = 50000;
constexpr uint32_t k100ms = 100000;

// Builds count copies of one pause; for example, Repeat(k50ms, 2) gives {50000, 50000}.
std::vector<uint32_t> Repeat(uint32_t us, std::size_t count) { return std::vector<uint32_t>(count, us); }

// Concatenates the parts in order, so an expected pause sequence can be written phase by phase.
std::vector<uint32_t> Join(std::initializer_list<std::vector<uint32_t>> parts)
{
    std::vector<uint32_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

class ProductCheck : public DraBoard {
protected:
    // CheckProduct writes into the fixture's name and color only on success.
    int Check(KvDRACamera& camera) { return camera.CheckProduct(name, color); }

    // The AP1302 found no boot data; a sensor-engine transfer keeps the engine busy for one read.
    void BareBoard(kvtest::AP1302Model::BareBoot bare = {})
    {
        ap1302->bootBare(bare);
        ap1302->setEngineBusyReads(1);
    }

    // The "untouched" sentinels let failure tests prove that neither text was assigned.
    std::string name = "untouched";
    std::string color = "untouched";
};

// ---- The ISP runs its boot data: its own sensor transfers ----

struct DirectCase {
    const char* name;
    // Put into sensor register 0x31FE as the customer ID.
    uint16_t customerId;
    // The colour letter the check is expected to report.
    const char* color;
};

void PrintTo(const DirectCase& c, std::ostream* os) { *os << c.name; }

class DirectProbe : public ProductCheck, public ::testing::WithParamInterface<DirectCase> {};

TEST_P(DirectProbe, NamesTheSensorAndItsColourKind)
{
    // With the boot-stage register 0x6002 reading 0xFFFF, the check takes the direct path through
    // the ISP's own sensor transfers.
    ap1302->setRegister(0x6002, 0xFFFF);
    // Only the customer ID is set; the chip ID at 0x3000 keeps the model's default, which the
    // check names AR0234.
    ap1302->setSensorRegister(0x20, 0x31FE, GetParam().customerId);
    auto camera = OpenCamera();

    ASSERT_EQ(Check(*camera), 0);
    EXPECT_EQ(name, "QAPO-AR0234");
    EXPECT_EQ(color, GetParam().color);
    // No bring-up, no reset, no pause.
    EXPECT_THAT(IspWrites(), ::testing::Not(Contains(std::make_pair(uint16_t{0xF05A}, uint16_t{0x0014}))));
    EXPECT_THAT(kvtest::recordedSleeps(), IsEmpty());
    // Selector 9 carries the ISP reset request.
    for (const auto& r : xu->requests())
        EXPECT_NE(r.selector, 9);
    std::vector<std::pair<uint8_t, uint16_t>> transfers;
    for (const auto& t : ap1302->transfers())
        transfers.emplace_back(t.sensor, t.reg);
    // Exactly two transfers at address 0x20, in order: the chip ID (0x3000), then the customer ID
    // (0x31FE).
    EXPECT_THAT(transfers, ElementsAre(std::make_pair(uint8_t{0x20}, uint16_t{0x3000}),
                                       std::make_pair(uint8_t{0x20}, uint16_t{0x31FE})));
}

INSTANTIATE_TEST_SUITE_P(Customers, DirectProbe,
                         ::testing::Values(DirectCase{"Colour", 0x0412, "C"}, DirectCase{"Mono", 0x0432, "M"},
                                           DirectCase{"Unlisted", 0x7777, "C"}),
                         [](const ::testing::TestParamInfo<DirectCase>& info) { return std::string(info.param.name); });

TEST_F(ProductCheck, DirectProbeGoesOnToTheNextAddressWhileTheChipIdReadsZero)
{
    ap1302->setRegister(0x6002, 0xFFFF);
    // Addresses 0x20 and 0x6C both read chip ID 0, so the probe moves on to 0x6E, where 0x0457
    // names AR0521 and customer 0x0411 gives M.
    ap1302->addSensor(0x6C, 0x0000);
    ap1302->addSensor(0x6E, 0x0457);
    ap1302->setSensorRegister(0x6E, 0x31FE, 0x0411);
    ap1302->setSensorRegister(0x20, 0x3000, 0x0000);
    auto camera = OpenCamera();

    ASSERT_EQ(Check(*camera), 0);
    EXPECT_EQ(name, "QAPO-AR0521");
    EXPECT_EQ(color, "M");
    std::vector<std::string> ids;
    for (const auto& m : Messages())
        if (m.rfind("[CheckProduct]", 0) == 0)
            ids.push_back(m);
    EXPECT_THAT(ids, ElementsAre("[CheckProduct] Sensor chip ID: 0x0000", "[CheckProduct] Sensor chip ID: 0x0000",
                                 "[CheckProduct] Sensor chip ID: 0x0457", "[CheckProduct] Sensor customer ID: 0x0411"));
}

// Chip ID 0x1111 has no row, so even a known customer ID returns -1 and both texts stay
// "untouched".
TEST_F(ProductCheck, AChipWithoutARowLeavesBothTextsAlone)
{
    ap1302->setRegister(0x6002, 0xFFFF);
    ap1302->setSensorRegister(0x20, 0x3000, 0x1111);
    ap1302->setSensorRegister(0x20, 0x31FE, 0x0412);
    auto camera = OpenCamera();

    EXPECT_EQ(Check(*camera), -1);
    EXPECT_EQ(name, "untouched");
    EXPECT_EQ(color, "untouched");
    EXPECT_THAT(Messages(), Contains("[CheckProduct] Unknown sensor chip"));
}

// ---- Bare bring-up and the sensor-interface engine ----

TEST_F(ProductCheck, BareBringUpWritesItsTableAndReadsTheSensorThroughTheEngine)
{
    BareBoard();
    ap1302->setSensorRegister(0x20, 0x31FE, 0x0432);
    auto camera = OpenCamera();

    ASSERT_EQ(Check(*camera), 0);
    EXPECT_EQ(name, "QAPO-AR0234");
    EXPECT_EQ(color, "M");

    // The ISP reset around the check, with its two pauses.
    std::vector<std::string> resets;
    for (const auto& r : xu->requests())
        if (r.selector == 9)
            resets.push_back(modeltest::Show(r));
    // Two reset requests bracket the check: the first with an empty payload, the second with byte
    // 01.
    EXPECT_THAT(resets, ElementsAre("SET 9 1 []", "SET 9 1 [01]"));

    const auto writes = IspWrites();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), std::make_pair(uint16_t{0xF05A}, uint16_t{0x0014}));
    const std::vector<std::pair<uint16_t, uint32_t>> transaction = {
        {0xE008, 0x20}, {0xE004, 8}, {0xE00C, 0x3000}, {0xE000, 1}, {0xE004, 1}, {0xE000, 1}};
    std::vector<std::pair<uint16_t, uint32_t>> expected = {
        {0xF038, 0x00200000}, {0xE008, 0x0000078F}, {0xF038, 0x002B0000}, {0xE020, 0x04400201},
        {0xF038, 0x002A0000}, {0xE000, 0x00000490}, {0xE004, 0x0000069A}, {0xE000, 0x0000049A},
        {0xF038, 0x00290000}, {0xE014, 0x001E00EF}, {0xE028, 0x001E00EF}};
    // The table's 0xF038 writes are not engine registers; take every 32-bit write in order.
    std::vector<std::pair<uint16_t, uint32_t>> seen;
    // After the start write, the writes come in 16-bit halves, high then low, at the first half's
    // address; for example, (0xF038, 0x0020) followed by 0x0000 gives 0x00200000.
    for (std::size_t i = 1; i + 1 < writes.size(); i += 2)
        seen.emplace_back(writes[i].first, (uint32_t{writes[i].second} << 16) | writes[i + 1].second);
    for (const auto& w : transaction)
        expected.push_back(w);
    // Both transactions use the same six writes: address, 8, register, go, then 1 and go again;
    // the second reads 0x31FE instead of 0x3000.
    for (auto w : transaction) {
        if (w.first == 0xE00C)
            w.second = 0x31FE;
        expected.push_back(w);
    }
    EXPECT_THAT(seen, ElementsAreArray(expected));
    EXPECT_THAT(ap1302->engineReads(), ElementsAre(std::make_pair(uint8_t{0x20}, uint16_t{0x3000}),
                                                   std::make_pair(uint8_t{0x20}, uint16_t{0x31FE})));

    // Reset 2 x 50 ms; start 50 ms; eleven table writes; per transaction six writes of 50 ms and
    // one 100 ms poll pause on each busy engine.
    const auto perTransaction = Join({Repeat(k50ms, 4), {k100ms}, Repeat(k50ms, 2), {k100ms}});
    EXPECT_THAT(kvtest::recordedSleeps(),
                ElementsAreArray(Join({Repeat(k50ms, 2), {k50ms}, Repeat(k50ms, 11), perTransaction, perTransaction})));
    EXPECT_THAT(Messages(), Contains("[CheckProduct] Found the ISP!"));
    EXPECT_THAT(Messages(), Contains("[CheckProduct] Check Sensor 0 ID 0x20"));
}

struct FoundCase {
    // Which read of register 0x0000 first returns the chip ID; -1 means no read ever does.
    int chipIdReads;
    int result;
    // Expected number of reads of register 0x0000.
    std::size_t reads;
    // Expected number of 100 ms pauses between those reads.
    std::size_t pauses;
};

void PrintTo(const FoundCase& c, std::ostream* os) { *os << "chip ID on read " << c.chipIdReads; }

class IspSearch : public ProductCheck, public ::testing::WithParamInterface<FoundCase> {};

TEST_P(IspSearch, ChipIdPollReadsUpToTwentyTimesAHundredMillisecondsApart)
{
    // The other two BareBoot fields are the error and stage values, both zero here.
    BareBoard({GetParam().chipIdReads, 0, 0});
    auto camera = OpenCamera();

    EXPECT_EQ(Check(*camera), GetParam().result);

    EXPECT_EQ(ap1302->readsOf(0x0000), GetParam().reads);
    const auto sleeps = kvtest::recordedSleeps();
    // The first three pauses are the two reset pauses and the start pause.
    ASSERT_GE(sleeps.size(), 3 + GetParam().pauses);
    // After the reset pauses and the start pause come the poll pauses.
    EXPECT_EQ(std::vector<uint32_t>(sleeps.begin() + 3, sleeps.begin() + 3 + static_cast<std::ptrdiff_t>(GetParam().pauses)),
              Repeat(k100ms, GetParam().pauses));
    if (GetParam().result == 0) {
        EXPECT_THAT(Messages(), Contains("[CheckProduct] Found the ISP!"));
    } else {
        // After a failed search, nothing pauses after the last poll.
        EXPECT_EQ(sleeps.size(), 3 + GetParam().pauses);
        EXPECT_THAT(Messages(), Contains("[CheckProduct] Can not found the ISP!"));
        EXPECT_EQ(name, "untouched");
    }
}

INSTANTIATE_TEST_SUITE_P(ChipIdReads, IspSearch,
                         ::testing::Values(FoundCase{1, 0, 1, 0}, FoundCase{20, 0, 20, 19}, FoundCase{21, -1, 20, 20},
                                           FoundCase{-1, -1, 20, 20}));

struct BringUpFailure {
    const char* name;
    kvtest::AP1302Model::BareBoot bare;
    std::string message;
};

void PrintTo(const BringUpFailure& c, std::ostream* os) { *os << c.name; }

class BringUpFails : public ProductCheck, public ::testing::WithParamInterface<BringUpFailure> {};

TEST_P(BringUpFails, WithTheBytesLastRead)
{
    BareBoard(GetParam().bare);
    auto camera = OpenCamera();
    EXPECT_EQ(Check(*camera), -1);
    EXPECT_THAT(Messages(), Contains(GetParam().message));
    // No engine read happens, because the bring-up fails before any sensor probe.
    EXPECT_THAT(ap1302->engineReads(), IsEmpty());
    EXPECT_EQ(name, "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Polls, BringUpFails,
    ::testing::Values(BringUpFailure{"Error", {1, 0x0102, 0}, "[CheckProduct] Check ISP error fail, error = 0102"},
                      BringUpFailure{"Stage", {1, 0, 0x0003}, "[CheckProduct] Check ISP BOOTDATA STAGE fail, error = 0003"}),
    [](const ::testing::TestParamInfo<BringUpFailure>& info) { return std::string(info.param.name); });

struct TransactionCase {
    const char* name;
    std::function<void(kvtest::AP1302Model&)> shape;
    std::string warning;
};

void PrintTo(const TransactionCase& c, std::ostream* os) { *os << c.name; }

class FailingTransaction : public ProductCheck, public ::testing::WithParamInterface<TransactionCase> {};

// A transaction that fails at address 0x20 moves the probe on to 0x6C.
TEST_P(FailingTransaction, MovesOnToTheNextAddress)
{
    BareBoard();
    // A chip ID of 0x0F56 at 0x6C names AR0822, and customer ID 0x0412 gives C.
    ap1302->addSensor(0x6C, 0x0F56);
    ap1302->setSensorRegister(0x6C, 0x31FE, 0x0412);
    GetParam().shape(*ap1302);
    auto camera = OpenCamera();

    ASSERT_EQ(Check(*camera), 0);
    EXPECT_EQ(name, "QAPO-AR0822");
    EXPECT_EQ(color, "C");
    EXPECT_THAT(Messages(), Contains(GetParam().warning));
    EXPECT_THAT(Messages(), Contains("[CheckProduct] Check Sensor 1 ID 0x6c"));
    EXPECT_THAT(ap1302->engineReads(), ElementsAre(std::make_pair(uint8_t{0x6C}, uint16_t{0x3000}),
                                                   std::make_pair(uint8_t{0x6C}, uint16_t{0x31FE})));
}

INSTANTIATE_TEST_SUITE_P(
    Transactions, FailingTransaction,
    ::testing::Values(
        TransactionCase{"NoAcknowledgeAt0x20", [](kvtest::AP1302Model& isp) { isp.removeSensor(0x20); },
                        "[CheckProduct] Check ISP first ADV_SIPM_0_CTL fail, error = 00000010"},
        TransactionCase{"ReadFailsAt0x20", [](kvtest::AP1302Model& isp) { isp.failEngineReads(0x20); },
                        "[CheckProduct] Check ISP second ADV_SIPM_0_CTL fail, error = 00000010"}),
    [](const ::testing::TestParamInfo<TransactionCase>& info) { return std::string(info.param.name); });

TEST_F(ProductCheck, AHungEngineFailsEveryCandidateAndNamesNothing)
{
    BareBoard();
    auto camera = OpenCamera();
    // The engine hangs only after OpenCamera, so opening the camera is unaffected.
    ap1302->setEngineHung(true);

    EXPECT_EQ(Check(*camera), -1);

    const auto messages = Messages();
    // Three failures, one per candidate address, before the check gives up with no name.
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "[CheckProduct] Check ISP ADV_SIPM_GO fail, error = 00000001"),
              3);
    EXPECT_THAT(messages, Contains("[CheckProduct] Unknown sensor chip"));
    EXPECT_EQ(name, "untouched");
}

TEST_F(ProductCheck, AFailedTransferInTheProbeEndsTheCheck)
{
    BareBoard();
    // Refusing one transfer to 0xE010 ends the whole check after a single engine read, unlike
    // FailingTransaction, which moves on to the next address.
    ap1302->refuse(0xE010, 1, EREMOTEIO);
    auto camera = OpenCamera();
    EXPECT_EQ(Check(*camera), -1);
    EXPECT_EQ(ap1302->engineReads().size(), 1u);
    EXPECT_EQ(name, "untouched");
}

TEST_F(ProductCheck, AnUnreadableBootStageGivesMinusOneWithoutReset)
{
    // If the boot stage cannot be read, the check fails before any reset request is sent.
    ap1302->refuse(0x6002, 1, EREMOTEIO);
    auto camera = OpenCamera();
    EXPECT_EQ(Check(*camera), -1);
    for (const auto& r : xu->requests())
        EXPECT_NE(r.selector, 9);
}

TEST_F(ProductCheck, ACameraThatIsNotOpenIsRefused)
{
    // The camera is never opened, so the check returns -1 without sending any XU request.
    KvDRACamera camera(DraRecord());
    EXPECT_EQ(Check(camera), -1);
    EXPECT_THAT(xu->requests(), IsEmpty());
}

TEST_F(ProductCheck, ThePublicFunctionLogsItsStart)
{
    ap1302->setRegister(0x6002, 0xFFFF);
    ap1302->setSensorRegister(0x20, 0x31FE, 0x0412);
    auto camera = std::make_shared<KvDRACamera>(DraRecord());
    ASSERT_EQ(camera->Open(), 0);
    // The log is cleared after Open, so the first message is KvCheckProduct's own start line.
    log.clear();
    EXPECT_EQ(KvCheckProduct(camera, name, color), 0);
    EXPECT_EQ(name, "QAPO-AR0234");
    EXPECT_EQ(Messages().front(), "[KvCheckProduct] Start check produce name and color type");
}

}  // namespace
