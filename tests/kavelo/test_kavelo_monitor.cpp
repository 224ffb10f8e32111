// kavelo monitor on the simulated machine of ./dev tool (the UVC camera at index 0, the maker's
// "DRO Simulated" at 1): each camera and bridge plugged or unplugged while it runs is one line, or
// one JSON document on one line, as it happens; --list prints what is present first; --count ends
// it with status 0, SIGINT with 130.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloTestbed.h"
#include "discovery/HotplugWorld.h"

namespace {
namespace kavelo_monitor {

using ::testing::ElementsAre;
using kavelotest::Keys;
using kavelotest::Lines;
using kavelotest::Parse;
using kavelotest::Text;

// The keys docs/kavelo.md documents for each line of kavelo monitor --json.
const std::set<std::string> kMonitorKeys = {"event",        "kind",      "index",          "name",
                                            "display_name", "node",      "serial_number",  "usb_location",
                                            "location_path", "interface", "product_type",  "bridge_type",
                                            "vendor_id",    "product_id"};

class KaveloMonitor : public kavelotest::KaveloTestbed {
protected:
    KaveloMonitor() : KaveloTestbed(Machine::TwoCameras) {}

    void SetUp() override
    {
        KaveloTestbed::SetUp();
        if (IsSkipped())
            return;
        hotplug = std::make_unique<kvtest::HotplugWorld>(bed, simulated->world());
    }

    // "Desk Camera" at 1-3, /dev/video2, serial DESK0003.
    static kvtest::UvcCamera Desk()
    {
        kvtest::UvcCamera camera;
        camera.port = "1-3";
        camera.node = 2;
        camera.card = "Desk Camera";
        camera.interfaceName = camera.card + "\n";
        camera.serial = std::string("DESK0003\n");
        return camera;
    }

    // Runs kavelo monitor with `arguments`; once its standard output holds `lines[i]` lines, the
    // test does `steps[i]` (plugs or unplugs a device): each step waits for the program to report
    // the one before.
    kavelotest::RunResult monitor(const std::vector<std::string>& arguments, std::vector<size_t> lines,
                                  std::vector<std::function<void()>> steps, kavelotest::RunOptions options = {})
    {
        auto next = std::make_shared<size_t>(0);
        options.timeout = std::chrono::seconds(30);
        options.watchOutput = [lines, steps, next](const std::string& out) {
            const auto count = static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
            while (*next < steps.size() && count >= lines[*next])
                steps[(*next)++]();
        };
        std::vector<std::string> all = {"monitor"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return kavelo(all, options);
    }

    std::unique_ptr<kvtest::HotplugWorld> hotplug;
};

TEST_F(KaveloMonitor, JsonLinesOfACameraThatComesAndGoesAndOfABridge)
{
    const auto result = monitor({"--json", "--list", "--count", "3"}, {2, 3, 4},
                                {[&] { hotplug->plugUvc(Desk()); }, [&] { hotplug->unplugCamera(Desk()); },
                                 [&] { hotplug->plugBridge("1-4", 0x04b4, 0x00f3); }});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 5u) << result.out;
    struct Expected {
        const char* event;
        const char* kind;
        int index;
        const char* name;
        const char* node;
        const char* serial;  // nullptr: null
        const char* location;
    };
    const Expected expected[] = {
        {"added", "camera", 0, "Simulated UVC Camera", "/dev/video0", "SN0001", "1-1"},
        {"added", "camera", 1, "DRO Simulated", "/dev/video1", "SIM0000001", "1-2"},
        {"added", "camera", 2, "Desk Camera", "/dev/video2", "DESK0003", "1-3"},
        {"removed", "camera", 2, "Desk Camera", "/dev/video2", "DESK0003", "1-3"},
        {"added", "bridge", 0, "FX3 BootLoader", "/dev/bus/usb/001/005", nullptr, "1-4"},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const rapidjson::Document line = Parse(lines[i]);
        ASSERT_TRUE(line.IsObject());
        EXPECT_EQ(Keys(line), kMonitorKeys);
        EXPECT_EQ(Text(line["event"]), expected[i].event);
        EXPECT_EQ(Text(line["kind"]), expected[i].kind);
        EXPECT_EQ(line["index"].GetInt(), expected[i].index);
        EXPECT_EQ(Text(line["name"]), expected[i].name);
        EXPECT_EQ(Text(line["node"]), expected[i].node);
        if (expected[i].serial)
            EXPECT_EQ(Text(line["serial_number"]), expected[i].serial);
        else
            EXPECT_TRUE(line["serial_number"].IsNull());
        EXPECT_EQ(Text(line["usb_location"]), expected[i].location);
    }
    const rapidjson::Document maker = Parse(lines[1]);
    EXPECT_EQ(Text(maker["product_type"]), "qapu");
    EXPECT_EQ(Text(maker["display_name"]), "DRO Simulated-00001 (/dev/video1)");
    EXPECT_EQ(maker["vendor_id"].GetInt(), 0x2b03);
    const rapidjson::Document bridge = Parse(lines[4]);
    EXPECT_EQ(Text(bridge["bridge_type"]), "FX3 BootLoader");
    EXPECT_TRUE(bridge["product_type"].IsNull());
    EXPECT_TRUE(bridge["display_name"].IsNull());
    EXPECT_EQ(bridge["product_id"].GetInt(), 0x00f3);
    EXPECT_THAT(kavelotest::UndocumentedKeys({&kMonitorKeys}), ::testing::IsEmpty());
}

TEST_F(KaveloMonitor, TextLinesAsTheyHappen)
{
    // --list's lines tell that it listens; --count counts the events after them.
    const auto result = monitor({"--list", "--count", "3"}, {2, 3, 4},
                                {[&] { hotplug->plugUvc(Desk()); }, [&] { hotplug->unplugCamera(Desk()); },
                                 [&] { hotplug->plugBridge("1-4", 0x04b4, 0x00f3); }});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(Lines(result.out), ElementsAre("added camera 0 Simulated UVC Camera (SN0001, 1-1, /dev/video0)",
                                               "added camera 1 DRO Simulated (SIM0000001, 1-2, /dev/video1)",
                                               "added camera 2 Desk Camera (DESK0003, 1-3, /dev/video2)",
                                               "removed camera 2 Desk Camera (DESK0003, 1-3, /dev/video2)",
                                               "added bridge 0 FX3 BootLoader (-, 1-4, /dev/bus/usb/001/005)"));
}

TEST_F(KaveloMonitor, SigintEndsItWith130)
{
    kavelotest::RunOptions options;
    options.signalToSend = SIGINT;
    options.signalAfterLines = 3;
    const auto result = monitor({"--list"}, {2}, {[&] { hotplug->plugUvc(Desk()); }}, options);
    EXPECT_EQ(result.status, 130) << result.err;
    EXPECT_THAT(Lines(result.out),
                ElementsAre("added camera 0 Simulated UVC Camera (SN0001, 1-1, /dev/video0)",
                            "added camera 1 DRO Simulated (SIM0000001, 1-2, /dev/video1)",
                            "added camera 2 Desk Camera (DESK0003, 1-3, /dev/video2)"));
}

// A signal ends the stream of documents with the error document on a line of its own, as every
// other line is: a reader taking one document per line reads every line.
TEST_F(KaveloMonitor, AnInterruptedJsonStreamEndsWithAnErrorDocumentOnOneLine)
{
    const struct {
        const char* name;
        int signal;
    } cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kavelotest::RunOptions options;
        options.signalToSend = c.signal;
        options.signalAfterLines = 2;
        const auto result = monitor({"--json", "--list"}, {}, {}, options);
        EXPECT_EQ(result.status, 130) << result.err;
        const std::vector<std::string> lines = Lines(result.out);
        ASSERT_EQ(lines.size(), 3u) << result.out;
        for (const std::string& line : lines) {
            SCOPED_TRACE(line);
            EXPECT_TRUE(Parse(line).IsObject());
        }
        const rapidjson::Document last = Parse(lines.back());
        ASSERT_TRUE(last.IsObject() && last.HasMember("error")) << lines.back();
        EXPECT_EQ(last["error"]["exit"].GetInt(), 130);
    }
}

// Once the reader of its output has gone (`kavelo monitor | head -1` after head ends), the command
// ends at once with 141, though no device comes or goes to make it write.
TEST_F(KaveloMonitor, AReaderGoneEndsItWithoutWaitingForAnEvent)
{
    const std::vector<std::string> runs[] = {{}, {"--json"}, {"--count", "2"}};
    for (const std::vector<std::string>& arguments : runs) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        kavelotest::RunOptions options;
        options.closedOutput = true;
        options.timeout = std::chrono::seconds(10);
        std::vector<std::string> all = {"monitor"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const auto result = kavelo(all, options);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.status, 141) << result.err;
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(KaveloMonitor, RefusesACountOutsideItsRange)
{
    const kavelotest::Refusal refusals[] = {
        {"zero", {"monitor", "--count", "0"}, 2, "--count"},
        {"text", {"monitor", "--count", "x"}, 2, "--count"},
        {"negative", {"monitor", "--count", "-1"}, 2, "--count"},
        {"too large", {"monitor", "--count", "4294967296"}, 2, "--count"},
    };
    for (const kavelotest::Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        kavelotest::ExpectRefused(kavelo(refusal.arguments), refusal.status, refusal.message);
    }
}

}  // namespace kavelo_monitor
}  // namespace
