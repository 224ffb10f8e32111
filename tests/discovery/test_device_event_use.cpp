// What a program does with device events on the simulated machine of ./dev tool: callbacks that
// list and open cameras, the camera list after each event, a camera pulled out while it streams, a
// slow callback beside a streaming camera, and the listener rules (ids, unregistering from inside
// a callback and while one runs).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KaveloSDK.h"
#include "demo/SimulatedMachine.h"
#include "discovery/CallbackGate.h"
#include "discovery/DiscoveryGst.h"
#include "discovery/EventRecorder.h"
#include "discovery/HotplugWorld.h"
#include "harness/TestbedTest.h"

namespace {

using ::testing::ElementsAre;
using Clock = std::chrono::steady_clock;

using Gate = kvtest::CallbackGate;

class DeviceEventUse : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(kvtest::kDiscoveryFakeGst);
        machine = std::make_unique<kvtest::SimulatedMachine>(bed, false);
        hotplug = std::make_unique<kvtest::HotplugWorld>(bed, machine->world());
        hotplug->track(0, machine->uvcNode());
    }

    // A second UVC camera "Desk Camera" at 1-3, /dev/video<node>, serial DESK0003.
    static kvtest::UvcCamera Desk(int node = 2)
    {
        kvtest::UvcCamera camera;
        camera.port = "1-3";
        camera.node = node;
        camera.card = "Desk Camera";
        camera.interfaceName = camera.card + "\n";
        camera.serial = std::string("DESK0003\n");
        return camera;
    }
    static kvtest::UvcCamera Simulated()
    {
        kvtest::UvcCamera camera;
        camera.card = "Simulated UVC Camera";
        return camera;
    }

    static std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        KvDiscoverCameraDevices(names);
        return names;
    }

    // Opens camera `index` and streams YUYV 640 x 480.
    static std::shared_ptr<KvCamera> Stream(int index)
    {
        auto camera = KvInitialCameraDevice(index);
        if (!camera || KvOpen(camera) != 0)
            return nullptr;
        KvFormat format;
        format.width = 640;
        format.height = 480;
        format.framerate = 30;
        format.format = KV_IMAGE_FORMAT_YUY2;
        if (KvSetFormat(camera, format) != 0 || KvStartStreaming(camera) != 0)
            return nullptr;
        return camera;
    }

    static int Fetch(const std::shared_ptr<KvCamera>& camera, uint16_t timeoutMs = 3000)
    {
        std::vector<uint8_t> frame(640 * 480 * 2);
        int32_t size = 0;
        return KvGetImage(camera, frame.data(), &size, timeoutMs);
    }

    std::unique_ptr<kvtest::SimulatedMachine> machine;
    std::unique_ptr<kvtest::HotplugWorld> hotplug;
};

// A callback lists the devices and opens the camera that came, on the library's event thread.
TEST_F(DeviceEventUse, ACallbackListsAndOpensTheCameraThatCame)
{
    struct Seen {
        int listed = -2;
        std::string listedLast;
        int opened = -2;
        std::string name;
        int closed = -2;
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    kvtest::EventRecorder recorder([&](const KvDeviceEvent& event) {
        Seen s;
        std::vector<KvDeviceRecord> devices;
        s.listed = KvListDevices(devices);
        if (!devices.empty())
            s.listedLast = devices.back().node;
        if (event.kind == KvDeviceEventKind::Added && event.device.kind == KvDeviceKind::Camera) {
            auto camera = KvInitialCameraDevice(event.device.index);
            s.opened = KvOpen(camera);
            KvGetDeviceName(camera, s.name);
            s.closed = KvClose(camera);
        }
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(s);
    });
    hotplug->plugUvc(Desk());
    ASSERT_EQ(recorder.waitFor(1).size(), 1u);
    hotplug->unplugCamera(Desk());
    ASSERT_EQ(recorder.waitFor(2).size(), 2u);

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].listed, 2);
    EXPECT_EQ(seen[0].listedLast, "/dev/video2");
    EXPECT_EQ(seen[0].opened, 0);
    EXPECT_EQ(seen[0].name, "Desk Camera");
    EXPECT_EQ(seen[0].closed, 0);
    EXPECT_EQ(seen[1].listed, 1);
    EXPECT_EQ(seen[1].listedLast, "/dev/video0");
}

// The camera list, as the program reads it, after each event.
TEST_F(DeviceEventUse, TheCameraListFollowsEveryEvent)
{
    kvtest::EventRecorder recorder;
    const auto step = [&](std::size_t events, const std::function<void()>& act) {
        act();
        EXPECT_EQ(recorder.waitFor(events).size(), events);
        return Names();
    };
    EXPECT_THAT(Names(), ElementsAre("Simulated UVC Camera (/dev/video0)"));
    EXPECT_THAT(step(1, [&] { hotplug->plugUvc(Desk()); }),
                ElementsAre("Simulated UVC Camera (/dev/video0)", "Desk Camera (/dev/video2)"));
    EXPECT_THAT(step(2, [&] { hotplug->unplugCamera(Simulated()); }), ElementsAre("Desk Camera (/dev/video2)"));
    EXPECT_THAT(step(3, [&] { hotplug->unplugCamera(Desk()); }), ElementsAre());
    EXPECT_THAT(step(4, [&] { hotplug->plugUvc(Desk(4)); }), ElementsAre("Desk Camera (/dev/video4)"));
    // Opening by the index the event gave reaches that camera.
    const auto events = recorder.events();
    auto camera = KvInitialCameraDevice(events.back().device.index);
    std::string path;
    KvGetDevicePath(camera, path);
    EXPECT_EQ(path, "/dev/video4");
}

// A camera pulled out while it streams: its calls fail, none hangs, and it closes.
TEST_F(DeviceEventUse, ACameraPulledOutWhileStreamingFailsItsCallsAndCloses)
{
    auto camera = Stream(0);
    ASSERT_TRUE(camera);
    ASSERT_EQ(Fetch(camera), KV_SUCCESS);
    kvtest::EventRecorder recorder;
    hotplug->unplugCamera(Simulated());
    const auto events = recorder.waitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, KvDeviceEventKind::Removed);
    EXPECT_EQ(events[0].device.node, "/dev/video0");

    // Every call returns, with a failure, within its own time-out and a margin.
    const auto started = Clock::now();
    int result = KV_SUCCESS;
    for (int i = 0; i < 5 && result == KV_SUCCESS; ++i)
        result = Fetch(camera, 500);
    EXPECT_NE(result, KV_SUCCESS);
    int64_t value = 0;
    int flag = 0;
    EXPECT_EQ(KvGetUVCImageProcessing(camera, UVC_IMAGE_BRIGHTNESS, value, flag), -1);
    EXPECT_EQ(KvSetUVCImageProcessing(camera, UVC_IMAGE_BRIGHTNESS, 10, 0), -1);
    KvStopStreaming(camera);
    EXPECT_EQ(KvClose(camera), 0);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(Fetch(camera, 100), KV_OTHER_ERROR);
}

// A callback that takes its time holds up no frame of a camera that streams meanwhile.
TEST_F(DeviceEventUse, ASlowCallbackHoldsUpNoFrame)
{
    auto camera = Stream(0);
    ASSERT_TRUE(camera);
    Gate gate;
    std::atomic<bool> inside{false};
    kvtest::EventRecorder recorder([&](const KvDeviceEvent&) {
        inside = true;
        gate.wait();
    });
    hotplug->plugUvc(Desk());
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!inside && Clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(inside);
    // 30 frames a second: ten frames come in a third of a second; each fetch may wait 2 s.
    int fetched = 0;
    for (int i = 0; i < 10; ++i)
        fetched += Fetch(camera, 2000) == KV_SUCCESS ? 1 : 0;
    EXPECT_EQ(fetched, 10);
    EXPECT_TRUE(recorder.events().empty());
    gate.open();
    EXPECT_EQ(recorder.waitFor(1).size(), 1u);
    KvStopStreaming(camera);
    KvClose(camera);
}

TEST_F(DeviceEventUse, ListenerIdsAndRefusals)
{
    EXPECT_EQ(KvAddDeviceEventListener(nullptr, nullptr), -1);
    EXPECT_EQ(KvRemoveDeviceEventListener(0), -1);
    EXPECT_EQ(KvRemoveDeviceEventListener(77), -1);
    kvtest::EventRecorder first;
    kvtest::EventRecorder second;
    EXPECT_GE(first.id(), 1);
    EXPECT_GT(second.id(), first.id());
    const int id = second.id();
    second.stop();
    EXPECT_EQ(KvRemoveDeviceEventListener(id), -1);  // once only
    // A listener registered later hears only what comes after it: nothing of the machine's camera.
    hotplug->plugUvc(Desk());
    EXPECT_EQ(first.waitFor(1).size(), 1u);
    kvtest::EventRecorder late;
    hotplug->unplugCamera(Desk());
    EXPECT_EQ(first.waitFor(2).size(), 2u);
    const auto heard = late.waitFor(1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].kind, KvDeviceEventKind::Removed);
    EXPECT_TRUE(second.events().empty());
}

// A callback that unregisters itself is not called again; the others still are, and after the
// last listener goes (the thread joined) a new one starts it again.
TEST_F(DeviceEventUse, ACallbackUnregistersItselfAndTheMonitorStartsAgain)
{
    std::atomic<int> selfId{-1};
    std::atomic<int> selfCalls{0};
    std::atomic<int> removed{-2};
    kvtest::EventRecorder other;
    {
        kvtest::EventRecorder self([&](const KvDeviceEvent&) {
            ++selfCalls;
            removed = KvRemoveDeviceEventListener(selfId);
        });
        selfId = self.id();
        hotplug->plugUvc(Desk());
        ASSERT_EQ(other.waitFor(1).size(), 1u);
        hotplug->unplugCamera(Desk());
        ASSERT_EQ(other.waitFor(2).size(), 2u);
        EXPECT_EQ(selfCalls, 1);
        EXPECT_EQ(removed, 0);
    }
    other.stop();
    // Its own callback ends the last listener: the thread stops after it and the next
    // registration joins it and starts another.
    std::atomic<int> lastId{-1};
    {
        kvtest::EventRecorder last([&](const KvDeviceEvent&) { KvRemoveDeviceEventListener(lastId); });
        lastId = last.id();
        hotplug->plugUvc(Desk(4));
        ASSERT_EQ(last.waitFor(1).size(), 1u);
    }
    kvtest::EventRecorder again;
    ASSERT_GE(again.id(), 1);
    hotplug->unplugCamera(Desk(4));
    const auto heard = again.waitFor(1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].device.node, "/dev/video4");
}

// Unregistering from another thread while the callback runs waits for it to return.
TEST_F(DeviceEventUse, UnregisteringWaitsForTheCallbackUnderWay)
{
    Gate gate;
    std::atomic<bool> inside{false};
    std::atomic<bool> returned{false};
    kvtest::EventRecorder recorder([&](const KvDeviceEvent&) {
        inside = true;
        gate.wait();
        returned = true;
    });
    hotplug->plugUvc(Desk());
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!inside && Clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(inside);
    auto removal = std::async(std::launch::async, [&] {
        recorder.stop();
        return returned.load();
    });
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    gate.open();
    EXPECT_TRUE(removal.get());
}

}  // namespace
