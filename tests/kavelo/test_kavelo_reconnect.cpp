// kavelo capture --reconnect on the simulated machine: the UVC camera (serial SN0001, USB port 1-1,
// /dev/video0) is pulled out while it streams and plugged in again on a new node, each announced as
// udev announces it (HotplugWorld), so that kavelo hears it through the library's device events.
// The frames after the gap go on into the same files, numbered on; a video file keeps the gap in its
// times and plays across it; the records and the summary say where the gap is. A camera that does
// not come back ends the capture when the wait, counted in the library's (shortened) pauses, runs
// out.
#include <gmock/gmock.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloTestbed.h"
#include "discovery/HotplugWorld.h"
#include "harness/V4L2NodeModel.h"

namespace {
namespace kavelo_reconnect {

using ::testing::HasSubstr;
using ::testing::Not;
using kavelotest::Lines;

constexpr size_t kYuyvBytes = 640 * 480 * 2;
constexpr uint32_t kBrightness = V4L2_CID_BRIGHTNESS;
// The keys of a "reconnected" record and of an entry of the summary's "reconnections".
const std::set<std::string> kEventKeys = {"event", "camera", "after_frames", "next_index", "last_frame_wall_clock",
                                          "wall_clock", "gap_seconds", "device_node"};
const std::set<std::string> kReconnectionKeys = {"after_frames", "gap_seconds", "device_node"};

// One line of `capture --metadata -`.
struct Record {
    bool event = false;  // {"event":"reconnected",...}
    int camera = -1;
    int64_t index = -1;
    int64_t sequence = -1;
    int64_t timestampNs = -1;
    std::string file;
    int64_t afterFrames = -1;  // events
    int64_t nextIndex = -1;
    double gapSeconds = -1;
    std::string node;
};

std::vector<Record> Records(const std::string& out)
{
    std::vector<Record> records;
    for (const std::string& line : Lines(out)) {
        const rapidjson::Document document = kavelotest::Parse(line);
        Record record;
        record.camera = document["camera"].GetInt();
        if (document.HasMember("event")) {
            record.event = true;
            EXPECT_EQ(kavelotest::Keys(document), kEventKeys);
            EXPECT_EQ(kavelotest::Text(document["event"]), "reconnected");
            record.afterFrames = document["after_frames"].GetInt64();
            record.nextIndex = document["next_index"].GetInt64();
            record.gapSeconds = document["gap_seconds"].GetDouble();
            record.node = kavelotest::Text(document["device_node"]);
        } else {
            record.index = document["index"].GetInt64();
            record.sequence = document["sequence"].GetInt64();
            record.timestampNs = document["timestamp_ns"].GetInt64();
            if (document["file"].IsString())
                record.file = document["file"].GetString();
        }
        records.push_back(record);
    }
    return records;
}

// The presentation times of the frames of a Matroska file, read back through its demuxer; `keys`
// gets the indexes of its key frames.
std::vector<GstClockTime> PlayedTimes(const std::string& path, size_t& bytesEach, std::vector<size_t>* keys = nullptr)
{
    std::vector<GstClockTime> times;
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* pipeline =
        gst_parse_launch(("filesrc location=\"" + path + "\" ! matroskademux ! appsink name=sink sync=false").c_str(), &error);
    if (pipeline == nullptr || error != nullptr) {
        ADD_FAILURE() << (error != nullptr ? error->message : "no pipeline");
        g_clear_error(&error);
        return times;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (keys != nullptr && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT))
            keys->push_back(times.size());
        times.push_back(GST_BUFFER_PTS(buffer));
        bytesEach = gst_buffer_get_size(buffer);
        gst_sample_unref(sample);
    }
    EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(sink))) << "the file does not play to its end";
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return times;
}

class KaveloReconnect : public kavelotest::KaveloTestbed {
protected:
    KaveloReconnect() : KaveloTestbed(Machine::TwoCameras) { environment.push_back("KVFAKE_DEFAULTS=v4l2src, seed=(uint)17"); }

    void SetUp() override
    {
        KaveloTestbed::SetUp();
        if (IsSkipped())
            return;
        hotplug = std::make_unique<kvtest::HotplugWorld>(bed, simulated->world());
    }

    // The UVC camera as it is plugged on /dev/video<node> at USB port `port`.
    static kvtest::UvcCamera Uvc(int node, const std::string& port = "1-1")
    {
        kvtest::UvcCamera camera;
        camera.port = port;
        camera.card = "Simulated UVC Camera";
        camera.interfaceName = camera.card + "\n";
        camera.node = node;
        return camera;
    }

    // The UVC camera leaves (from wherever it was last plugged).
    void unplug() { hotplug->unplugCamera(Uvc(node_)); }

    // It comes back on the next node, as it left the factory: the machine's formats, its controls
    // at their defaults.
    void replug(const std::string& port = "1-1")
    {
        node_ = node_ == 0 ? 4 : node_ + 1;
        const kvtest::UvcCamera camera = Uvc(node_, port);
        // The node answers with its formats and controls from its first request: umockdev
        // announces each record as it is added, and kavelo may open the camera at once.
        back = std::make_shared<kvtest::V4L2NodeModel>(node_);
        back->setCapability("uvcvideo", camera.card, kvtest::CameraWorld::busInfo(port),
                            kvtest::kCaptureCaps | V4L2_CAP_DEVICE_CAPS, kvtest::kCaptureCaps);
        AsFromTheFactory(*back);
        simulated->world().addUvcDevice(camera);
        bed.attach(back->devnode(), back);
        bed.addFromString(back->records(kvtest::CameraWorld::interfaceDir(port)));
        hotplug->track(node_, back);
    }

    // The machine's formats, and its controls at their defaults.
    static void AsFromTheFactory(kvtest::V4L2NodeModel& node)
    {
        kvtest::V4L2NodeModel::Format yuyv;
        yuyv.pixelformat = V4L2_PIX_FMT_YUYV;
        yuyv.description = "YUYV 4:2:2";
        yuyv.sizes = {{640, 480, {{1, 30}, {1, 15}}}, {320, 240, {{1, 30}}}};
        node.addFormat(yuyv);
        kvtest::V4L2NodeModel::Format mjpg;
        mjpg.pixelformat = V4L2_PIX_FMT_MJPEG;
        mjpg.description = "Motion-JPEG";
        mjpg.sizes = {{1280, 720, {{1, 30}}}, {1920, 1080, {{1, 30}}}};
        node.addFormat(mjpg);
        kvtest::V4L2NodeModel::Control brightness;
        brightness.id = kBrightness;
        brightness.min = -64;
        brightness.max = 64;
        brightness.def = 0;
        brightness.value = 0;
        node.addControl(brightness);
    }

    // Options that pull the camera out once `lines` records are out, and plug it in again once
    // kavelo says it waits for it (when `comesBack`).
    kavelotest::RunOptions pulledAfter(size_t lines, bool comesBack)
    {
        kavelotest::RunOptions options;
        options.timeout = std::chrono::seconds(40);
        options.outputLines = lines;
        options.outputAction = [this](const std::string&) { unplug(); };
        if (comesBack) {
            options.actWhenErrorShows = "went: waiting";
            options.action = [this] { replug(); };
        }
        return options;
    }

    std::unique_ptr<kvtest::HotplugWorld> hotplug;
    std::shared_ptr<kvtest::V4L2NodeModel> back;  // the camera plugged in again

private:
    int node_ = 0;
};

// Frame files and a video file over a replug: every frame after the gap goes into the same files,
// numbered on from the last one before it, with its capture time on from the last one plus the time
// away; the records hold one "reconnected" line where the gap is, the summary says it, and the
// camera came back with the format and the controls it had. A video split into pieces goes on in
// the piece it was in, its H.264 encoder with the settings given (a key frame every 5 frames on
// both sides of the gap, where the default is one a second).
TEST_F(KaveloReconnect, AReplugGoesOnIntoTheSameFilesNumberedOn)
{
    ASSERT_EQ(kavelo({"set", "-c", "SN0001", "Brightness=10"}).status, 0);
    struct Row {
        const char* name;
        std::string output;
        std::vector<std::string> arguments;
    };
    const std::vector<Row> rows = {
        {"frame files", "f-#.raw", {}},
        {"a video file", "v.mkv", {}},
        {"H.264 video in pieces", "p-#.mkv", {"--codec", "h264", "--key-every", "5", "--max-size", "1000"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments = {"capture", "-c",  "SN0001",   "-n", "30", "--reconnect",
                                              "-o",      row.output, "--metadata", "-"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const auto result = kavelo(arguments, pulledAfter(5, true));
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_THAT(result.err, HasSubstr("went: waiting up to 30 s for it (--reconnect)"));
        EXPECT_THAT(result.err, HasSubstr("is back as"));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->controlValue(kBrightness), 10) << "the control as it was when the capture started";

        const std::vector<Record> records = Records(result.out);
        ASSERT_EQ(records.size(), 31u) << result.out;
        size_t gap = 0;
        std::vector<Record> frames;
        for (size_t i = 0; i < records.size(); ++i) {
            if (records[i].event)
                gap = i;
            else
                frames.push_back(records[i]);
        }
        ASSERT_GE(gap, 5u);
        const Record& event = records[gap];
        EXPECT_EQ(event.afterFrames, static_cast<int64_t>(gap));
        EXPECT_EQ(event.nextIndex, static_cast<int64_t>(gap));
        EXPECT_GT(event.gapSeconds, 0.0);
        EXPECT_THAT(event.node, ::testing::StartsWith("/dev/video"));
        EXPECT_NE(event.node, "/dev/video0");
        EXPECT_THAT(result.err, HasSubstr("reconnected: after frame " + std::to_string(gap) + ", "));

        // Numbered on, times on with the gap in them.
        std::set<std::string> files;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].index, static_cast<int64_t>(i));
            files.insert(frames[i].file);
            if (i == 0)
                continue;
            // The first frame after the gap follows the last one before it; elsewhere a frame the
            // camera dropped under load leaves its hole, but no number comes twice or goes back.
            if (i == gap)
                EXPECT_EQ(frames[i].sequence, frames[i - 1].sequence + 1) << "the first frame after the gap";
            else
                EXPECT_GT(frames[i].sequence, frames[i - 1].sequence) << "frame " << i;
            const int64_t step = frames[i].timestampNs - frames[i - 1].timestampNs;
            if (i == gap)
                EXPECT_GE(step, static_cast<int64_t>(event.gapSeconds * 1e9) - 1000) << "the time away";
            else
                EXPECT_LT(step, 200000000) << "frame " << i;
        }

        if (row.output != "f-#.raw") {
            const bool pieces = row.output.find('#') != std::string::npos;
            const std::string name = pieces ? "p-000000.mkv" : row.output;
            EXPECT_EQ(files, std::set<std::string>{name}) << "one file, or the piece the capture was in";
            size_t bytes = 0;
            std::vector<size_t> keys;
            const std::vector<GstClockTime> times = PlayedTimes(file(name), bytes, &keys);
            ASSERT_EQ(times.size(), 30u);
            if (pieces) {
                ASSERT_FALSE(keys.empty());
                EXPECT_EQ(keys.front(), 0u);
                keys.push_back(times.size());
                for (size_t i = 1; i < keys.size(); ++i)
                    EXPECT_LE(keys[i] - keys[i - 1], 5u) << "after the key frame at " << keys[i - 1];
            } else {
                EXPECT_EQ(bytes, kYuyvBytes);
            }
            for (size_t i = 1; i < times.size(); ++i) {
                ASSERT_GT(times[i], times[i - 1]);
                // Each frame where its record's time puts it, to the millisecond Matroska keeps.
                const int64_t played = static_cast<int64_t>(times[i] - times[0]);
                const int64_t recorded = frames[i].timestampNs - frames[0].timestampNs;
                EXPECT_NEAR(static_cast<double>(played), static_cast<double>(recorded), 1e6) << "frame " << i;
            }
        } else {
            EXPECT_EQ(files.size(), 30u) << "each frame a file of its own";
            for (const std::string& name : files)
                EXPECT_EQ(std::filesystem::file_size(file(name)), kYuyvBytes) << name;
        }
    }
}

// A camera moved to another USB port may be announced there before its old port is announced
// empty: it is taken back all the same, whichever comes first.
TEST_F(KaveloReconnect, ACameraMovedToAnotherPortIsTakenBackWhicheverIsAnnouncedFirst)
{
    kavelotest::RunOptions options;
    options.timeout = std::chrono::seconds(40);
    options.outputLines = 5;
    options.outputAction = [this](const std::string&) {
        replug("1-4");
        hotplug->unplugCamera(Uvc(0));
    };
    const auto result =
        kavelo({"capture", "-c", "SN0001", "-n", "20", "--reconnect", "-o", "m-#.raw", "--metadata", "-"}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    size_t events = 0;
    std::string node;
    for (const Record& record : Records(result.out)) {
        if (record.event) {
            ++events;
            node = record.node;
        }
    }
    EXPECT_EQ(events, 1u);
    EXPECT_EQ(node, "/dev/video4");
}

// Without --reconnect a camera pulled out ends the capture as before: status 1, the records whole.
TEST_F(KaveloReconnect, WithoutReconnectAPulledCameraEndsTheCapture)
{
    const auto result =
        kavelo({"capture", "-c", "SN0001", "-n", "0", "-o", "all.raw", "--metadata", "-"}, pulledAfter(5, false));
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("kavelo: the camera stopped giving frames"));
    EXPECT_THAT(result.err, Not(HasSubstr("went: waiting")));
    const std::vector<Record> records = Records(result.out);
    EXPECT_GE(records.size(), 5u);
    EXPECT_EQ(std::filesystem::file_size(file("all.raw")), records.size() * kYuyvBytes);
}

// A camera that does not come back ends the capture once the wait runs out: 30 seconds by default,
// counted in the library's pauses (a thousandth of that under test), not in real time.
TEST_F(KaveloReconnect, ACameraThatDoesNotComeBackEndsTheCaptureWhenTheWaitRunsOut)
{
    kavelotest::RunOptions options = pulledAfter(5, false);
    options.environment.push_back("KVTEST_LIBRARY_SLEEP_DIVISOR=1000");  // a run acted on waits in full otherwise
    const auto started = std::chrono::steady_clock::now();
    const auto result = kavelo({"capture", "-c", "SN0001", "-n", "0", "--reconnect", "-o", "all.raw", "--metadata", "-"},
                               options);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("kavelo: the camera went and did not come back within 30 seconds (--reconnect)"));
    const std::vector<Record> records = Records(result.out);
    EXPECT_GE(records.size(), 5u);
    EXPECT_EQ(std::filesystem::file_size(file("all.raw")), records.size() * kYuyvBytes);
}

// Two cameras: the one pulled out is waited for and taken back on its own, the other streams on
// without a gap, and each ends with its count.
TEST_F(KaveloReconnect, OfTwoCamerasThePulledOneIsTakenBackAndTheOtherStreamsOn)
{
    const auto result = kavelo({"capture", "-c", "SN0001", "-c", "SIM0000001", "-n", "30", "--reconnect", "-o",
                                "c{camera}-#.raw", "--metadata", "-"},
                               pulledAfter(10, true));
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<int64_t> uvc, maker;
    size_t events = 0;
    int eventCamera = -1;
    for (const Record& record : Records(result.out)) {
        if (record.event) {
            ++events;
            eventCamera = record.camera;
        } else {
            (record.camera == 0 ? uvc : maker).push_back(record.sequence);
        }
    }
    EXPECT_EQ(events, 1u);
    EXPECT_EQ(eventCamera, 0);
    ASSERT_EQ(uvc.size(), 30u);
    ASSERT_EQ(maker.size(), 30u);
    // Numbered on across the gap: no number twice, none going back (a frame dropped under load
    // leaves a hole).
    for (size_t i = 1; i < 30; ++i) {
        EXPECT_GT(uvc[i], uvc[i - 1]);
        EXPECT_GT(maker[i], maker[i - 1]);
    }
    // The summary's block of each camera: only the UVC camera's says it reconnected.
    const std::string& err = result.err;
    const size_t makerBlock = err.find("DRO Simulated (/dev/video1)\n");
    ASSERT_NE(makerBlock, std::string::npos) << err;
    const size_t uvcBlock = err.find("Simulated UVC Camera (/dev/video");
    ASSERT_NE(uvcBlock, std::string::npos) << err;
    const size_t reconnected = err.find("reconnected: after frame ");
    ASSERT_NE(reconnected, std::string::npos) << err;
    EXPECT_EQ(err.find("reconnected: after frame ", reconnected + 1), std::string::npos);
    EXPECT_LT(uvcBlock, reconnected);
    EXPECT_TRUE(reconnected < makerBlock || uvcBlock > makerBlock) << err;
}

// The keys of the record and of the summary's entry are the ones docs/kavelo.md names, and a
// capture whose camera stays has an empty "reconnections".
TEST_F(KaveloReconnect, TheKeysAreDocumentedAndACameraThatStaysHasNoReconnections)
{
    EXPECT_THAT(kavelotest::UndocumentedKeys({&kEventKeys, &kReconnectionKeys}), ::testing::IsEmpty());
    const auto result = kavelo({"capture", "-c", "SN0001", "-n", "3", "--reconnect", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const rapidjson::Document document = kavelotest::Parse(result.out);
    ASSERT_TRUE(document["reconnections"].IsArray());
    EXPECT_EQ(document["reconnections"].Size(), 0u);
}

// A replug in a --json capture: the summary's entry says where the gap is.
TEST_F(KaveloReconnect, TheJsonSummaryNamesTheGap)
{
    kavelotest::RunOptions options;
    options.timeout = std::chrono::seconds(40);
    // Pulled out once --stats shows the stream runs, plugged in again once kavelo waits for it.
    options.watchError = [this, unplugged = false, replugged = false](int, const std::string& err) mutable {
        if (!unplugged && err.find("frames") != std::string::npos) {
            unplugged = true;
            unplug();
        } else if (!replugged && err.find("went: waiting") != std::string::npos) {
            replugged = true;
            replug();
        }
    };
    const auto result = kavelo({"capture", "-c", "SN0001", "-n", "90", "--reconnect", "--stats", "--json"}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    const rapidjson::Document document = kavelotest::Parse(result.out);
    ASSERT_EQ(document["reconnections"].Size(), 1u) << result.out;
    const rapidjson::Value& gap = document["reconnections"][0];
    EXPECT_EQ(kavelotest::Keys(gap), kReconnectionKeys);
    EXPECT_GT(gap["after_frames"].GetInt64(), 0);
    EXPECT_LT(gap["after_frames"].GetInt64(), document["frames"].GetInt64());
    EXPECT_GT(gap["gap_seconds"].GetDouble(), 0.0);
    EXPECT_EQ(kavelotest::Text(gap["device_node"]), kavelotest::Text(document["camera"]["device_node"]));
}

// --reconnect's wait is a number of seconds above 0.
TEST_F(KaveloReconnect, AWaitThatIsNoLengthIsRefused)
{
    const std::vector<kavelotest::Refusal> rows = {
        {"zero", {"capture", "--reconnect=0"}, 2, "--reconnect"},
        {"negative", {"capture", "--reconnect=-1"}, 2, "--reconnect"},
        {"a word", {"capture", "--reconnect=soon"}, 2, "--reconnect"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        kavelotest::ExpectRefused(kavelo(row.arguments), row.status, row.message);
    }
}

// A camera without a serial number that is part of the machine (a platform driver's, no USB parent)
// is known again by its name: unbound from its driver and bound again, announced as the kernel
// announces it (the node's removal, then a node's addition), it comes back on its node, or on a new
// one of the same device when the old node was still held open, and the capture goes on there.
// Refused before it streams: a USB camera without a serial number (another of its kind may come in
// its place), and a camera without one whose name another such camera has.
TEST_F(KaveloReconnect, ACameraWithoutASerialIsTakenBackByItsNameWhenItIsNoUsbCamera)
{
    const std::string device = "/sys/devices/platform/kvtest-video.6";
    auto platform = simulated->world().addPlatformNode(6, "vivid", "vivid", "platform:vivid-000");
    AsFromTheFactory(*platform);
    std::shared_ptr<kvtest::V4L2NodeModel> renumbered;
    const auto sameNode = [&] {
        platform->clearFaults();
        hotplug->uevents().send(platform->sysfsPath(device), "add");
    };
    const auto newNode = [&] {
        renumbered = std::make_shared<kvtest::V4L2NodeModel>(7);
        renumbered->setCapability("vivid", "vivid", "platform:vivid-000", kvtest::kCaptureCaps | V4L2_CAP_DEVICE_CAPS,
                                  kvtest::kCaptureCaps);
        AsFromTheFactory(*renumbered);
        bed.attach(renumbered->devnode(), renumbered);
        bed.addFromString(renumbered->records(device));
    };
    struct Row {
        const char* name;
        std::function<void()> comeBack;
        std::string node;
    };
    const std::vector<Row> rows = {{"on its node", sameNode, "/dev/video6"}, {"on a new node", newNode, "/dev/video7"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kavelotest::RunOptions options;
        options.timeout = std::chrono::seconds(40);
        options.outputLines = 5;
        options.outputAction = [&](const std::string&) {
            platform->failNext(std::numeric_limits<int>::max(), ENODEV);
            hotplug->uevents().send(platform->sysfsPath(device), "remove");
        };
        options.actWhenErrorShows = "went: waiting";
        options.action = row.comeBack;
        const auto result = kavelo(
            {"capture", "-c", "/dev/video6", "-n", "20", "--reconnect", "-o", "p-#.raw", "--metadata", "-"}, options);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_THAT(result.err, HasSubstr("vivid (/dev/video6) went: waiting up to 30 s for it (--reconnect)"));
        EXPECT_THAT(result.err, HasSubstr("is back as 0 vivid (" + row.node + "): the capture goes on"));
        std::vector<std::string> nodes;
        size_t frames = 0;
        for (const Record& record : Records(result.out)) {
            if (record.event)
                nodes.push_back(record.node);
            else
                ++frames;
        }
        EXPECT_THAT(nodes, ::testing::ElementsAre(row.node));
        EXPECT_EQ(frames, 20u);
    }

    kvtest::UvcCamera anonymous = Uvc(5, "1-5");
    anonymous.serial.reset();
    AsFromTheFactory(*simulated->world().addUvc(anonymous));
    AsFromTheFactory(*simulated->world().addPlatformNode(8, "vivid", "vivid", "platform:vivid-001"));
    const std::vector<kavelotest::Refusal> refusals = {
        {"a USB camera", {"capture", "-c", "/dev/video5", "-n", "1", "--reconnect"}, 2,
         "--reconnect knows a USB camera again by its serial number, and camera"},
        {"a name two cameras have", {"capture", "-c", "/dev/video7", "-n", "1", "--reconnect"}, 2,
         "--reconnect knows a camera without a serial number again by its name, and camera"},
    };
    for (const auto& row : refusals) {
        SCOPED_TRACE(row.name);
        kavelotest::ExpectRefused(kavelo(row.arguments), row.status, row.message);
    }
}

}  // namespace kavelo_reconnect
}  // namespace
