// kavelo timestamp, frame-count and reset-uvc, run as a user runs them on the simulated machine,
// compared with what the maker camera's MCU and bridge hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "SensorTestbed.h"
#include "harness/BuildTree.h"

namespace {

using ::testing::HasSubstr;
using sensortest::Keys;
using sensortest::Parse;

// The exact top-level JSON keys each command prints, compared as sets so that key order does not
// matter; the docs test at the end checks these same sets.
const std::set<std::string> kTimestampKeys = {"camera", "timestamp", "reset"};
const std::set<std::string> kFrameCountKeys = {"camera", "frame_count", "reset"};
const std::set<std::string> kResetUvcKeys = {"camera", "reset"};

class KaveloTimestamp : public sensortest::SensorTestbed {
protected:
    // The eight bytes at the timestamp register: whole seconds, then the fraction of 2^32. The
    // initial 3.25 s reads as {0,0,0,3, 0x40,0,0,0}.
    kvtest::Bytes timestampBytes() { return mcu().get(kvtest::MakerMcuModel::kTimestamp, 8); }
};

TEST_F(KaveloTimestamp, ReadsWhatTheMcuHoldsInTextAndJson)
{
    // 3 s and a quarter (the fraction 0x40000000 of 2^32), frame counter 7.
    const struct {
        const char* command;
        const char* text;
        const char* key;
        double value;
    } rows[] = {{"timestamp", "timestamp: 3.25 s\n", "timestamp", 3.25},
                {"frame-count", "frame count: 7\n", "frame_count", 7}};
    // Each command runs twice: once by index with text output, and once by name with JSON output.
    // Both must reach the same camera, "DRO Simulated".
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        const auto text = kavelo({row.command, "-c", "1"});
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(text.out, row.text);
        const auto json = kavelo({row.command, "-c", "DRO", "--json"});
        ASSERT_EQ(json.status, 0) << json.err;
        const auto document = Parse(json.out);
        // The key set is chosen by the row's key, so the frame-count row is held to the
        // frame-count keys.
        EXPECT_EQ(Keys(document), std::string(row.key) == "timestamp" ? kTimestampKeys : kFrameCountKeys);
        EXPECT_EQ(document[row.key].GetDouble(), row.value);
        // Without --reset, the JSON still carries "reset", set to false.
        EXPECT_FALSE(document["reset"].GetBool());
        EXPECT_EQ(std::string(document["camera"]["name"].GetString()), "DRO Simulated");
    }
    // Seconds are signed and the fraction is added to them: -2 + 0x80000000/2^32 = -2 + 0.5 =
    // -1.5.
    mcu().setTimestamp(-2, 0x80000000u);  // signed seconds: -1.5
    // 255 must print as 255, not as a negative number.
    mcu().setFrameCount(255);
    EXPECT_EQ(kavelo({"timestamp", "-c", "1"}).out, "timestamp: -1.5 s\n");
    EXPECT_EQ(kavelo({"frame-count", "-c", "1"}).out, "frame count: 255\n");
}

// In standby, --reset exits with status 4, and the JSON on standard output carries that same exit
// code.
TEST_F(KaveloTimestamp, ResetInStandbySaysSoAndWritesNothing)
{
    for (const char* command : {"timestamp", "frame-count"}) {
        SCOPED_TRACE(command);
        const auto result = kavelo({command, "-c", "1", "--reset", "--json"});
        EXPECT_EQ(result.status, 4);
        EXPECT_THAT(result.err, HasSubstr("kavelo: the camera is in standby: "));
        EXPECT_EQ(Parse(result.out)["error"]["exit"].GetInt(), 4);
    }
    // After the refused resets, nothing was written: the reset word is clear and both registers
    // keep their starting values (3.25 s and 7).
    EXPECT_EQ(mcu().word(kvtest::MakerMcuModel::kReset), 0);
    EXPECT_EQ(timestampBytes(), (kvtest::Bytes{0, 0, 0, 3, 0x40, 0, 0, 0}));
    EXPECT_EQ(mcu().get(kvtest::MakerMcuModel::kFrameCount), 7);
}

TEST_F(KaveloTimestamp, ResetWhileStreamingStartsAgainAtZero)
{
    // Leaving standby is what lets --reset reach the MCU.
    mcu().setWorkMode(true);  // as while a capture streams
    const auto timestamp = kavelo({"timestamp", "-c", "1", "--reset", "--json"});
    ASSERT_EQ(timestamp.status, 0) << timestamp.err;
    const auto document = Parse(timestamp.out);
    // The printed value is the one read after the reset, which is 0.
    EXPECT_EQ(document["timestamp"].GetDouble(), 0.0);
    EXPECT_TRUE(document["reset"].GetBool());
    EXPECT_EQ(timestampBytes(), kvtest::Bytes(8, 0));
    EXPECT_EQ(mcu().get(kvtest::MakerMcuModel::kFrameCount), 7);  // the counter is left alone

    // The frame-count reset runs separately and shows "(reset)" in the text output.
    const auto count = kavelo({"frame-count", "-c", "1", "--reset"});
    ASSERT_EQ(count.status, 0) << count.err;
    EXPECT_EQ(count.out, "frame count (reset): 0\n");
    EXPECT_EQ(mcu().get(kvtest::MakerMcuModel::kFrameCount), 0);
    // The reset bits clear themselves: nothing is left pending.
    EXPECT_EQ(mcu().word(kvtest::MakerMcuModel::kReset), 0);
}

TEST_F(KaveloTimestamp, AReadTheMcuRefusesFailsNamingIt)
{
    // Only reads of the timestamp register fail, so the frame-count register must still read.
    mcu().refuseReadsAt(kvtest::MakerMcuModel::kTimestamp);
    const auto result = kavelo({"timestamp", "-c", "1", "--json"});
    EXPECT_EQ(result.status, 1);
    // The message names the register, the camera's index, its name and its device node.
    EXPECT_THAT(result.err, HasSubstr("kavelo: cannot read the timestamp of 1 DRO Simulated (/dev/video1): "));
    EXPECT_EQ(Parse(result.out)["error"]["exit"].GetInt(), 1);
    EXPECT_EQ(kavelo({"frame-count", "-c", "1"}).out, "frame count: 7\n");  // the other register still reads
}

TEST_F(KaveloTimestamp, ACameraNotTheMakersIsRefusedUntouched)
{
    // Camera 0 is a plain UVC camera. Each command, including one asking for a reset, exits 4 and
    // prints nothing on standard output.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"timestamp", "-c", "0"}, {"frame-count", "-c", "0", "--reset"}, {"reset-uvc", "-c", "0"}}) {
        SCOPED_TRACE(arguments.front());
        const auto result = kavelo(arguments);
        EXPECT_EQ(result.status, 4);
        EXPECT_EQ(result.err, "kavelo: 0 Simulated UVC Camera (/dev/video0) is not one of the maker's cameras\n");
        EXPECT_EQ(result.out, "");
    }
    // No camera 7 exists, and that exits 3, unlike the refusal's 4.
    const auto noCamera = kavelo({"timestamp", "-c", "7"});
    EXPECT_EQ(noCamera.status, 3);
}

TEST_F(KaveloTimestamp, ResetUvcResetsTheBridgeOnce)
{
    const auto text = kavelo({"reset-uvc", "-c", "1"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "reset the USB bridge of 1 DRO Simulated (/dev/video1)\n");
    // The second run picks the same camera by its serial.
    const auto json = kavelo({"reset-uvc", "-c", "SIM0000001", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto document = Parse(json.out);
    EXPECT_EQ(Keys(document), kResetUvcKeys);
    EXPECT_TRUE(document["reset"].GetBool());

    // Only bridge requests with selector 3 are counted; other requests the runs make are skipped.
    int resets = 0;
    for (const auto& request : simulated->maker().bridge->requests()) {
        if (request.selector != 3)
            continue;
        ++resets;
        EXPECT_EQ(request.query, UVC_SET_CUR);
        EXPECT_EQ(request.data, kvtest::Bytes{1});
    }
    // Two, one for each reset-uvc run: a reset is sent once per run.
    EXPECT_EQ(resets, 2);
}

TEST(KaveloTimestampDocs, EveryJsonKeyIsDocumented)
{
    // Every key in the three key sets must appear in the docs.
    const auto undocumented = kavelotest::UndocumentedKeys({&kTimestampKeys, &kFrameCountKeys, &kResetUvcKeys});
    EXPECT_THAT(undocumented, ::testing::IsEmpty());
    const std::string docs = kavelotest::Slurp(KAVELO_DOCS);
    // The docs must also show each command's --json form.
    for (const char* command : {"kavelo timestamp --json", "kavelo frame-count --json", "kavelo reset-uvc --json"})
        EXPECT_THAT(docs, HasSubstr(command));
}

}  // namespace
