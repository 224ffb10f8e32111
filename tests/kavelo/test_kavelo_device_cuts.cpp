// A QAPO boot-data write that did not end, told from the EEPROM itself, with no firmware history
// the user can write (its state folder lies below a plain file): the write erases the EEPROM,
// writes the image page by page, then stamps the unit's sensor fuse ID into the header and last
// writes the header's two checksums over it. Here the sensor has an ID of its own, as every real
// one has, so a header that does not carry it, or whose checksums do not sum up, is a write that
// did not end: `info` says so, and the same upgrade command says "in part" and finishes the write
// instead of answering "already at".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "FirmwareMachineTestbed.h"
#include "KaveloRun.h"
#include "KaveloTestbed.h"
#include "harness/BuildTree.h"
#include "demo/FirmwareSamples.h"
#include "demo/SimulatedFirmwareMachine.h"

namespace {
namespace kavelo_device_cuts {

using ::testing::HasSubstr;
using ::testing::Not;
using kvtest::Bytes;
using kvtest::FirmwareSamples;
using Device = kvtest::SimulatedFirmwareMachine::Device;
using Machine = kvtest::SimulatedFirmwareMachine;

constexpr std::size_t kErase = kvtest::BootDataEepromModel::kSize;  // the write's first step
// The sensor behind the QAPO camera's AP1302, and where its fuse ID lies.
constexpr std::uint8_t kSensor = 0x20;
constexpr std::uint16_t kFuseBase = 0x3800;
const std::vector<std::uint16_t> kFuseWords = {0x0F0E, 0x0D0C, 0x0B0A, 0x0908, 0x0706, 0x0504, 0x0302, 0x0100};

std::string Sample(const char* road)
{
    return std::string(KAVELO_SAMPLES) + "/" + FirmwareSamples::find(road).file;
}

// `bytes` with the byte ranges [from, to) of `other` in place.
Bytes With(Bytes bytes, const Bytes& other, std::initializer_list<std::pair<std::size_t, std::size_t>> ranges)
{
    for (const auto& range : ranges)
        std::copy(other.begin() + static_cast<std::ptrdiff_t>(range.first),
                  other.begin() + static_cast<std::ptrdiff_t>(range.second),
                  bytes.begin() + static_cast<std::ptrdiff_t>(range.first));
    return bytes;
}

class DeviceCuts : public kavelotest::FirmwareMachineTestbed {
protected:
    DeviceCuts() : FirmwareMachineTestbed("kavelo-test-device-cuts") {}

    void SetUp() override
    {
        FirmwareMachineTestbed::SetUp();
        std::ofstream(folder + "/plain") << "not a folder\n";
        machine->qapoCamera().ap1302->setFuseId(kSensor, kFuseBase, kFuseWords);
        image = FirmwareSamples::find("qapo-bootdata").bytes;
        before = machine->qapoCamera().eeprom->memory(0, kErase);
    }

    // No history can be written or read: the state folder lies below a plain file.
    kavelotest::RunOptions onMachine(kavelotest::RunOptions options = {}) const override
    {
        options.environment.insert(options.environment.begin(), "KAVELO_STATE_DIR=" + folder + "/plain/state");
        return FirmwareMachineTestbed::onMachine(std::move(options));
    }

    kavelotest::RunResult kavelo(const std::vector<std::string>& arguments)
    {
        auto result = kavelotest::RunProgram(KAVELO_PROGRAM, arguments, onMachine());
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.signal, 0) << result.err;
        return result;
    }

    Bytes eeprom() const { return machine->qapoCamera().eeprom->memory(0, kErase); }

    // What a whole write of the image leaves on this unit, taken from one.
    Bytes whole()
    {
        const auto written = kavelo(command);
        EXPECT_EQ(written.status, 0) << written.err;
        return eeprom();
    }

    const std::vector<std::string> command = {"firmware", "upgrade", Sample("qapo-bootdata"), "-c", "3", "--yes"};
    Bytes image;
    Bytes before;  // the EEPROM as the machine starts: an older image, whole
};

// A cut left as the EEPROM holds it, then the same command: `info` warns, the plan says "in part"
// and the write leaves what a whole one leaves.
struct Cut {
    const char* name;
    // The EEPROM the cut leaves, from the whole write's bytes (none: cut by killing the writer
    // once the bridge carried `bytes` past the erase).
    std::function<Bytes(const Bytes& whole, const Bytes& image)> left;
    std::size_t bytes = 0;
    const char* why;  // the plan's note
};

TEST_F(DeviceCuts, ABootDataWriteCutAtAnyStepIsToldByTheEepromAndFinishedByTheSameCommand)
{
    const std::size_t size = image.size();
    const std::vector<Cut> cuts = {
        {"killed a page into the body", nullptr, 512, "its header does not carry this unit's sensor ID"},
        {"killed after the last page, before the stamp", nullptr, size, "its header does not carry this unit's sensor ID"},
        // Each step of the stamp, as the EEPROM holds it then.
        {"half the sensor ID stamped",
         [](const Bytes& w, const Bytes& i) { return With(w, i, {{13, 21}, {101, 103}, {123, 125}}); }, 0,
         "its header's checksums do not sum up"},
        {"the ID stamped, no checksum yet", [](const Bytes& w, const Bytes& i) { return With(w, i, {{101, 103}, {123, 125}}); },
         0, "its header's checksums do not sum up"},
        {"the first checksum written, not the second",
         [](const Bytes& w, const Bytes& i) { return With(w, i, {{123, 125}}); }, 0, "its header's checksums do not sum up"},
    };
    const Bytes reference = whole();
    ASSERT_NE(Bytes(reference.begin() + 5, reference.begin() + 21), Bytes(image.begin() + 5, image.begin() + 21));
    {
        const auto info = kavelo({"info", "-c", "3"});
        EXPECT_THAT(info.out, Not(HasSubstr("in part"))) << info.out;
    }
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        if (cut.left) {
            machine->qapoCamera().eeprom->fill(0, cut.left(reference, image));
        } else {
            machine->qapoCamera().eeprom->fill(0, before);
            machine->qapoCamera().bridge->vanishAfter(kErase + cut.bytes, kavelotest::KillKaveloRuns);
            const auto killed = kavelotest::RunProgram(KAVELO_PROGRAM, command, onMachine());
            machine->reconnect(Device::QapoCamera);
            ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
        }
        ASSERT_NE(eeprom(), reference);

        const auto info = kavelo({"info", "-c", "3"});
        EXPECT_THAT(info.out, HasSubstr("its boot data are in part (an earlier write did not end): "));
        EXPECT_THAT(info.out, HasSubstr("needs the write finished (kavelo firmware upgrade IMAGE -c SIM0000003)"));
        const auto json = kavelotest::Parse(kavelo({"info", "-c", "3", "--json"}).out);
        EXPECT_STREQ(json["camera"]["state"].GetString(), "boot_data_in_part");
        EXPECT_STREQ(json["camera"]["needs"].GetString(), "boot_data");

        const auto again = kavelo(command);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_THAT(again.err, HasSubstr("now:      boot data 24.08.01.00 in part (an earlier write did not end): "
                                         "writing 24.08.01.00 will finish it\n"));
        EXPECT_THAT(again.err, HasSubstr(std::string("note:     the EEPROM shows it: ") + cut.why));
        EXPECT_THAT(again.out, Not(HasSubstr("already at")));
        EXPECT_EQ(eeprom(), reference);

        const auto third = kavelo(command);
        EXPECT_THAT(third.out, HasSubstr("is already at 24.08.01.00; nothing was written"));
        EXPECT_THAT(kavelo({"info", "-c", "3"}).out, Not(HasSubstr("in part")));
    }
}

}  // namespace kavelo_device_cuts
}  // namespace
