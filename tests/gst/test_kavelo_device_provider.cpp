// The plugin's device provider "kaveloprovider" on the simulated machine of ./dev tool (camera 0
// "Simulated UVC Camera" on /dev/video0, serial SN0001; camera 1 "DRO Simulated" on /dev/video1,
// serial SIM0000001): what a probe and a GstDeviceMonitor list, the element a device makes, and
// gst-device-monitor-1.0's listing beside the test bed's fake libcamera provider.
#include <gmock/gmock.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "KaveloTestbed.h"
#include "PluginLibrary.h"
#include "SrcPipeline.h"
#include "KvHotplugApi.h"
#include "KvLogApi.h"
#include "discovery/CallbackGate.h"
#include "discovery/HotplugWorld.h"

namespace {

using ::testing::HasSubstr;

// What a test reads of one device.
struct Shown {
    std::string name;
    std::string deviceClass;
    std::map<std::string, std::string> properties;  // the string fields
    std::vector<std::string> caps;                   // CapsEntries of its caps
    std::string provider;                            // the factory of its element
};

Shown Read(GstDevice* device)
{
    Shown shown;
    gchar* name = gst_device_get_display_name(device);
    gchar* deviceClass = gst_device_get_device_class(device);
    shown.name = name != nullptr ? name : "";
    shown.deviceClass = deviceClass != nullptr ? deviceClass : "";
    g_free(name);
    g_free(deviceClass);
    if (GstStructure* properties = gst_device_get_properties(device)) {
        gst_structure_foreach(
            properties,
            [](GQuark field, const GValue* value, gpointer data) -> gboolean {
                if (G_VALUE_HOLDS_STRING(value))
                    (*static_cast<std::map<std::string, std::string>*>(data))[g_quark_to_string(field)] =
                        g_value_get_string(value);
                return TRUE;
            },
            &shown.properties);
        gst_structure_free(properties);
    }
    if (GstCaps* caps = gst_device_get_caps(device)) {
        shown.caps = gsttest::CapsEntries(caps);
        gst_caps_unref(caps);
    }
    return shown;
}

// Every device of the provider `name` as a probe (not started) finds them.
std::vector<Shown> Probed(const char* name)
{
    std::vector<Shown> shown;
    GstDeviceProvider* provider = gst_device_provider_factory_get_by_name(name);
    if (provider == nullptr) {
        ADD_FAILURE() << "no device provider " << name;
        return shown;
    }
    GList* devices = gst_device_provider_get_devices(provider);
    for (GList* item = devices; item != nullptr; item = item->next)
        shown.push_back(Read(GST_DEVICE(item->data)));
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(provider);
    return shown;
}

class KaveloProvider : public kavelotest::KaveloTestbed {
protected:
    KaveloProvider() : KaveloTestbed(Machine::TwoCameras, true) {}

    void SetUp() override
    {
        KaveloTestbed::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(gsttest::UseKaveloPlugin());
        gst_init(nullptr, nullptr);
    }
};

// ---- the listing --------------------------------------------------------------------------------

// A probe lists every camera the library sees, in its order, each with its name as kavelo list
// shows it (the node and the serial number are properties), class, caps (the formats kavelosrc
// offers) and properties.
TEST_F(KaveloProvider, AProbeListsEveryCameraWithItsCapsAndProperties)
{
    const std::vector<Shown> shown = Probed("kaveloprovider");
    ASSERT_EQ(shown.size(), 2u);
    struct Row {
        std::string name;
        std::map<std::string, std::string> properties;
        std::vector<std::string> caps;
    };
    const std::vector<Row> rows = {
        {"Simulated UVC Camera",
         {{"device.api", "kavelo"}, {"device.path", "/dev/video0"}, {"device.serial", "SN0001"},
          {"device.product.name", "Simulated UVC Camera"}, {"kavelo.usb-location", "1-1"},
          {"device.vendor.id", "046d"}, {"device.product.id", "0825"}},
         {"YUY2 640x480@30/1", "YUY2 640x480@15/1", "YUY2 320x240@30/1", "MJPG 1280x720@30/1", "MJPG 1920x1080@30/1"}},
        {"DRO Simulated",
         {{"device.api", "kavelo"}, {"device.path", "/dev/video1"}, {"device.serial", "SIM0000001"},
          {"device.product.name", "DRO Simulated"}, {"kavelo.usb-location", "1-2"}, {"kavelo.product-type", "qapu"}},
         {"YUY2 640x480@30/1"}},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(shown[i].name, rows[i].name);
        EXPECT_EQ(shown[i].deviceClass, "Video/Source");
        for (const auto& [key, value] : rows[i].properties)
            EXPECT_EQ(shown[i].properties.count(key) ? shown[i].properties.at(key) : "<none>", value) << key;
        EXPECT_EQ(shown[i].caps, rows[i].caps);
    }
}

// The element of each device is a kavelosrc set to the camera's serial number, and it streams
// that camera's frames.
TEST_F(KaveloProvider, EachDevicesElementStreamsItsCamera)
{
    GstDeviceProvider* provider = gst_device_provider_factory_get_by_name("kaveloprovider");
    ASSERT_NE(provider, nullptr);
    GList* devices = gst_device_provider_get_devices(provider);
    std::vector<std::string> serials;
    for (GList* item = devices; item != nullptr; item = item->next) {
        GstElement* source = gst_device_create_element(GST_DEVICE(item->data), "source");
        ASSERT_NE(source, nullptr);
        EXPECT_STREQ(GST_OBJECT_NAME(gst_element_get_factory(source)), "kavelosrc");
        gchar* camera = nullptr;
        g_object_get(source, "camera", &camera, nullptr);
        serials.push_back(camera != nullptr ? camera : "");
        g_free(camera);

        GstElement* pipeline = gst_pipeline_new(nullptr);
        GstElement* sink = gst_element_factory_make("appsink", "sink");
        gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
        ASSERT_TRUE(gst_element_link(source, sink));
        g_object_set(sink, "sync", FALSE, nullptr);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
        EXPECT_NE(sample, nullptr) << serials.back() << ": no frame";
        if (sample != nullptr)
            gst_sample_unref(sample);
        gchar* serial = nullptr;
        g_object_get(source, "serial", &serial, nullptr);
        EXPECT_EQ(std::string(serial != nullptr ? serial : ""), serials.back());
        g_free(serial);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(provider);
    EXPECT_EQ(serials, (std::vector<std::string>{"SN0001", "SIM0000001"}));
}

// A started GstDeviceMonitor of Video/Source shows the cameras beside the devices of the other
// providers (the test bed's fake libcamera provider), and stops.
TEST_F(KaveloProvider, AStartedMonitorShowsTheCamerasBesideTheOtherProviders)
{
    setenv("KVFAKE_LIBCAMERA_DEVICES",
           "props, display-name=(string)\"Fake libcamera\", device.api=(string)libcamera, "
           "api.libcamera.path=(string)\"/base/cam@48\"",
           1);
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    ASSERT_TRUE(gst_device_monitor_start(monitor));
    GList* devices = gst_device_monitor_get_devices(monitor);
    std::vector<std::string> names;
    for (GList* item = devices; item != nullptr; item = item->next)
        names.push_back(Read(GST_DEVICE(item->data)).name);
    g_list_free_full(devices, gst_object_unref);
    gst_device_monitor_stop(monitor);
    gst_object_unref(monitor);
    unsetenv("KVFAKE_LIBCAMERA_DEVICES");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DRO Simulated", "Fake libcamera", "Simulated UVC Camera"}));
}

// ---- cameras that come and go -----------------------------------------------------------------

// The device of the first message of the monitor's bus within 10 s that adds (`added`) or removes
// the device of `node` (a reference); the messages before it (the devices present at the start)
// pass. None when no such message came.
GstDevice* DeviceMessage(GstBus* bus, const std::string& node, bool added)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, GST_SECOND, GstMessageType(GST_MESSAGE_DEVICE_ADDED | GST_MESSAGE_DEVICE_REMOVED));
        if (message == nullptr)
            continue;
        GstDevice* device = nullptr;
        const bool adds = GST_MESSAGE_TYPE(message) == GST_MESSAGE_DEVICE_ADDED;
        if (adds)
            gst_message_parse_device_added(message, &device);
        else
            gst_message_parse_device_removed(message, &device);
        gst_message_unref(message);
        const Shown shown = Read(device);
        if (adds == added && shown.properties.count("device.path") != 0 && shown.properties.at("device.path") == node)
            return device;
        gst_object_unref(device);
    }
    return nullptr;
}

// A third camera, "Third Camera" (serial SN0003, YUYV 320 x 240 at 30 fps), plugged in at USB
// port 1-3 as /dev/video2.
kvtest::UvcCamera PlugThirdCamera(kvtest::Testbed& bed, kvtest::CameraWorld& world, kvtest::HotplugWorld& hotplug)
{
    kvtest::UvcCamera third;
    third.port = "1-3";
    third.node = 2;
    third.card = "Third Camera";
    third.interfaceName = third.card + "\n";
    third.serial = std::string("SN0003\n");
    // Its node answers with its format from its first request: umockdev announces each record as
    // it is added.
    auto node = std::make_shared<kvtest::V4L2NodeModel>(third.node);
    node->setCapability("uvcvideo", third.card, kvtest::CameraWorld::busInfo(third.port),
                        kvtest::kCaptureCaps | V4L2_CAP_DEVICE_CAPS, kvtest::kCaptureCaps);
    kvtest::V4L2NodeModel::Format yuyv;
    yuyv.pixelformat = V4L2_PIX_FMT_YUYV;
    yuyv.description = "YUYV 4:2:2";
    yuyv.sizes = {{320, 240, {{1, 30}}}};
    node->addFormat(yuyv);
    world.addUvcDevice(third);
    bed.attach(node->devnode(), node);
    bed.addFromString(node->records(kvtest::CameraWorld::interfaceDir(third.port)));
    hotplug.track(third.node, node);
    return third;
}

// The device.path of each device a monitor lists, sorted.
std::vector<std::string> ListedPaths(GstDeviceMonitor* monitor)
{
    std::vector<std::string> paths;
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* item = devices; item != nullptr; item = item->next) {
        const Shown shown = Read(GST_DEVICE(item->data));
        paths.push_back(shown.properties.count("device.path") ? shown.properties.at("device.path") : shown.name);
    }
    g_list_free_full(devices, gst_object_unref);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// While a GstDeviceMonitor runs, a camera plugged in is added (with its caps and properties, read
// as it arrives) and removed when it leaves, and a camera present at the start is removed when it
// leaves; the monitor's list follows.
TEST_F(KaveloProvider, ARunningMonitorIsToldOfCamerasThatComeAndGo)
{
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    ASSERT_TRUE(gst_device_monitor_start(monitor));
    GstBus* bus = gst_device_monitor_get_bus(monitor);
    kvtest::HotplugWorld hotplug(bed, simulated->world());
    const kvtest::UvcCamera third = PlugThirdCamera(bed, simulated->world(), hotplug);

    GstDevice* device = DeviceMessage(bus, "/dev/video2", true);
    ASSERT_NE(device, nullptr) << "no camera added";
    const Shown arrived = Read(device);
    gst_object_unref(device);
    EXPECT_EQ(arrived.properties.count("device.serial") ? arrived.properties.at("device.serial") : "", "SN0003");
    EXPECT_EQ(arrived.properties.count("device.path") ? arrived.properties.at("device.path") : "", "/dev/video2");
    EXPECT_EQ(arrived.properties.count("kavelo.usb-location") ? arrived.properties.at("kavelo.usb-location") : "", "1-3");
    EXPECT_EQ(arrived.caps, (std::vector<std::string>{"YUY2 320x240@30/1"}));

    struct Leaving {
        kvtest::UvcCamera camera;
        std::string node;
    };
    kvtest::UvcCamera maker;
    maker.port = "1-2";
    maker.node = 1;
    for (const Leaving& leaving : {Leaving{third, "/dev/video2"}, Leaving{maker, "/dev/video1"}}) {
        SCOPED_TRACE(leaving.node);
        hotplug.unplugCamera(leaving.camera);
        device = DeviceMessage(bus, leaving.node, false);
        ASSERT_NE(device, nullptr) << "no camera removed";
        gst_object_unref(device);
    }
    GList* devices = gst_device_monitor_get_devices(monitor);
    std::vector<std::string> names;
    for (GList* item = devices; item != nullptr; item = item->next)
        names.push_back(Read(GST_DEVICE(item->data)).name);
    g_list_free_full(devices, gst_object_unref);
    EXPECT_EQ(names, (std::vector<std::string>{"Simulated UVC Camera"}));
    gst_object_unref(bus);
    gst_device_monitor_stop(monitor);
    gst_object_unref(monitor);
}

// A device-event listener of the library the plugin loaded (the shared library: this program
// holds the static one besides, with a device monitor of its own), registered while it lives. It
// keeps the events it hears; a hook runs first, on that library's event thread.
class PluginLibraryListener {
public:
    using Hook = std::function<void(const KvDeviceEvent&)>;

    explicit PluginLibraryListener(Hook hook = {}) : hook_(std::move(hook))
    {
        void* library = gsttest::PluginLibrary();
        if (library == nullptr)
            return;
        add_ = reinterpret_cast<decltype(&KvAddDeviceEventListener)>(
            ::dlsym(library, "_Z24KvAddDeviceEventListenerPFvRK13KvDeviceEventPvES2_"));
        remove_ = reinterpret_cast<decltype(&KvRemoveDeviceEventListener)>(
            ::dlsym(library, "_Z27KvRemoveDeviceEventListeneri"));
        ::dlclose(library);
        if (add_ != nullptr && remove_ != nullptr)
            id_ = add_(&Heard, this);
    }
    ~PluginLibraryListener()
    {
        if (id_ > 0)
            remove_(id_);
    }
    PluginLibraryListener(const PluginLibraryListener&) = delete;
    PluginLibraryListener& operator=(const PluginLibraryListener&) = delete;

    bool listening() const { return id_ > 0; }
    // Whether it heard `kind` of the device at `node` within `limit`.
    bool heard(KvDeviceEventKind kind, const std::string& node, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return heard_.wait_for(lock, limit, [&] {
            return std::any_of(events_.begin(), events_.end(), [&](const KvDeviceEvent& event) {
                return event.kind == kind && event.device.node == node;
            });
        });
    }

private:
    static void Heard(const KvDeviceEvent& event, void* self)
    {
        auto* listener = static_cast<PluginLibraryListener*>(self);
        if (listener->hook_)
            listener->hook_(event);
        {
            std::lock_guard<std::mutex> lock(listener->mutex_);
            listener->events_.push_back(event);
        }
        listener->heard_.notify_all();
    }

    Hook hook_;
    decltype(&KvAddDeviceEventListener) add_ = nullptr;
    decltype(&KvRemoveDeviceEventListener) remove_ = nullptr;
    int id_ = -1;
    std::mutex mutex_;
    std::condition_variable heard_;
    std::vector<KvDeviceEvent> events_;
};

// A camera that comes as a monitor starts is shown once, though the start's scan finds it and its
// event is heard too. The library's event thread is held on an earlier event (camera 1 leaving,
// before the monitor starts: the provider hears nothing of it) while the camera comes and the
// monitor starts, so that the camera's event is handed to the provider after its scan.
TEST_F(KaveloProvider, ACameraThatComesAsTheMonitorStartsIsShownOnce)
{
    // The plugin loaded, with the library it links.
    GstDeviceProvider* provider = gst_device_provider_factory_get_by_name("kaveloprovider");
    ASSERT_NE(provider, nullptr);
    gst_object_unref(provider);
    kvtest::CallbackGate entered;
    kvtest::CallbackGate gate;
    PluginLibraryListener holding([&](const KvDeviceEvent& event) {
        if (event.kind == KvDeviceEventKind::Removed && event.device.node == "/dev/video1") {
            entered.open();
            gate.wait();
        }
    });
    ASSERT_TRUE(holding.listening());
    kvtest::HotplugWorld hotplug(bed, simulated->world());
    kvtest::UvcCamera maker;
    maker.port = "1-2";
    maker.node = 1;
    hotplug.unplugCamera(maker);
    entered.wait();
    PlugThirdCamera(bed, simulated->world(), hotplug);

    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    EXPECT_TRUE(gst_device_monitor_start(monitor));
    EXPECT_EQ(ListedPaths(monitor), (std::vector<std::string>{"/dev/video0", "/dev/video2"})) << "as started";
    {
        // Hears each event after the provider: once it has heard the camera come, so has that.
        PluginLibraryListener after;
        gate.open();
        EXPECT_TRUE(after.heard(KvDeviceEventKind::Added, "/dev/video2", std::chrono::seconds(10)))
            << "the camera's own event was not heard";
    }
    EXPECT_EQ(ListedPaths(monitor), (std::vector<std::string>{"/dev/video0", "/dev/video2"})) << "after its event";
    gst_device_monitor_stop(monitor);
    gst_object_unref(monitor);
}

// gst-device-monitor-1.0 Video/Source lists the cameras with their caps, properties and element,
// and the fake libcamera provider's device beside them, and prints nothing else.
TEST_F(KaveloProvider, GstDeviceMonitorListsTheCamerasBesideTheOtherProviders)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "gst-device-monitor-1.0 is no program of this build and cannot load a sanitizer build's plugin";
#endif
    kavelotest::RunOptions options;
    for (const char* name : {"GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH",
                             "GST_PLUGIN_SYSTEM_PATH_1_0", "GST_REGISTRY", "GST_REGISTRY_1_0"})
        options.environment.push_back(std::string(name) + "=" + std::getenv(name));
    options.environment.push_back(
        "KVFAKE_LIBCAMERA_DEVICES=props, display-name=(string)\"Fake libcamera\", device.api=(string)libcamera, "
        "api.libcamera.path=(string)\"/base/cam@48\"");
    options.timeout = std::chrono::seconds(30);
    const auto result = kavelotest::RunProgram("/usr/bin/gst-device-monitor-1.0", {"Video/Source"}, options);
    ASSERT_EQ(result.status, 0) << result.err << "\n---\n" << result.out;
    for (const char* text :
         {"name  : Simulated UVC Camera\n", "name  : DRO Simulated\n", "class : Video/Source", "device.api = kavelo",
          "device.serial = SN0001", "device.serial = SIM0000001", "device.path = /dev/video1",
          "video/x-raw, format=YUY2, width=640, height=480", "image/jpeg, width=1280, height=720",
          "kavelo.usb-location = 1-2",
          "gst-launch-1.0 kavelosrc camera=SN0001", "gst-launch-1.0 kavelosrc camera=SIM0000001",
          "name  : Fake libcamera"})
        EXPECT_THAT(result.out, HasSubstr(text));
    // The library's log is in GStreamer's debug log (off here), on neither stream.
    for (const char* level : {"] [info] ", "] [warning] ", "] [error] ", "] [debug] "}) {
        EXPECT_THAT(result.out, ::testing::Not(HasSubstr(level)));
        EXPECT_THAT(result.err, ::testing::Not(HasSubstr(level)));
    }
}

}  // namespace
