/*
 * Starts each libcamera camera once so that it sets up its media links before the V4L2 enumeration
 * reads the graph. The constructor selects and opens the media device. Enumerate skips TI and
 * Synaptics devices, and it runs only when the graph has an entity named with "qapu". It then
 * initialises GStreamer with its debug output silenced and asks libcamera's device provider for
 * its devices. Each Video/Source device that TryGetLibcameraPath accepts is run through a
 * libcamerasrc-to-fakesink pipeline limited to one buffer. Each pipeline gets a short wait for an
 * error or async-done and is then set back to NULL. The media graph is released after the pass and
 * when no sensor is found.
 */
#include "discovery/KvMIPIEnumeratorLibcam.h"

#include <cstring>
#include <memory>

#include "foundation/KvLogger.h"
#include "io/GstPtr.h"

namespace kv {
namespace mipi {
namespace libcam {

bool TryGetLibcameraPath(const GstStructure* properties, const std::string& fallbackName, std::string& cameraName)
{
    // The name is cleared first, so every false return leaves `cameraName` empty.
    cameraName.clear();
    if (properties == nullptr) {
        return false;
    }
    // An explicit "device.api" decides on its own: "v4l2" gives false, whatever other fields
    // exist. Without it, any one of the four libcamera fields marks the device as libcamera.
    const gchar* api = gst_structure_get_string(properties, "device.api");
    if (api != nullptr) {
        if (std::strcmp(api, "libcamera") != 0) {
            return false;
        }
    } else if (!gst_structure_has_field(properties, "api.libcamera.path") &&
               !gst_structure_has_field(properties, "api.libcamera.Model") &&
               !gst_structure_has_field(properties, "api.libcamera.SystemDevices") &&
               !gst_structure_has_field(properties, "api.libcamera.PixelArraySize")) {
        return false;
    }
    const gchar* path = gst_structure_get_string(properties, "api.libcamera.path");
    // An empty path counts as missing. A device with path "" and display name "Camera 1" is given
    // "Camera 1".
    if (path != nullptr && *path != '\0') {
        cameraName = path;
        return true;
    }
    if (!fallbackName.empty()) {
        cameraName = fallbackName;
        return true;
    }
    return false;
}

}  // namespace libcam
}  // namespace mipi
}  // namespace kv

namespace {

// Upper bound of the bus wait for each camera. A slower camera is only logged at debug level and
// still counts as activated.
constexpr GstClockTime kActivationWait = 50 * GST_MSECOND;
constexpr const char* kUnknownLabel = "<unknown>";

// Silences GStreamer's debug output for its lifetime and then puts the default threshold back.
class QuietGstDebug {
public:
    // Saves the threshold before clearing it. Enumerate builds this object after gst_init, so the
    // value restored is the one GStreamer had after initialisation.
    QuietGstDebug() : m_saved(gst_debug_get_default_threshold()) { gst_debug_set_default_threshold(GST_LEVEL_NONE); }
    ~QuietGstDebug() { gst_debug_set_default_threshold(m_saved); }
    QuietGstDebug(const QuietGstDebug&) = delete;
    QuietGstDebug& operator=(const QuietGstDebug&) = delete;

private:
    GstDebugLevel m_saved;
};

struct DeviceListFree {
    // Frees the list and drops the reference each element holds, so the devices go away with the
    // list.
    void operator()(GList* devices) const noexcept { g_list_free_full(devices, gst_object_unref); }
};
using DeviceListPtr = std::unique_ptr<GList, DeviceListFree>;

bool HasProperty(GstElement* element, const char* name)
{
    // Looks the property up on the element's class. This lets a missing "camera-name" be reported
    // as a failure instead of being passed to g_object_set.
    return g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

// Whether a message popped from a pipeline's bus reports an error. The message was made and posted
// on GStreamer's streaming thread and reaches this thread through the bus's queue.
bool IsPipelineError(GstMessage* message)
{
    return GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
}

// The warning of a pipeline that came up and then failed.
void WarnPipelineError(GstMessage* message, const std::string& label, int line)
{
    GError* error = nullptr;
    gchar* debug = nullptr;
    // Both out-values are owned by the caller; the holders below free them when this function
    // returns.
    gst_message_parse_error(message, &error, &debug);
    kvgst::ErrorPtr errorHolder(error);
    kvgst::CharPtr debugHolder(debug);
    KvLogger::warn("[{}][{}] Activation pipeline failed for {} ({})", "ActivateLibcameraPath", line, label,
                   error != nullptr && error->message != nullptr ? error->message : "unknown error");
}

}  // namespace

KvMIPIEnumeratorLibcam::KvMIPIEnumeratorLibcam()
{
    // The path is cleared because GetMediaDevice leaves it unchanged when no device fits. An empty
    // path afterwards means nothing was found, and no graph is opened.
    mediaInfo.path.clear();
    GetMediaDevice(mediaInfo);
    if (!mediaInfo.path.empty()) {
        OpenMediaDevice();
    }
}

KvMIPIEnumeratorLibcam::~KvMIPIEnumeratorLibcam() = default;

int KvMIPIEnumeratorLibcam::Enumerate(std::vector<cameraInfo>& /*cameras*/)
{
    // These device types return 0 before any work. The opened graph stays held until the object is
    // destroyed.
    if (mediaInfo.type == MEDIA_DEVICE_TI_CSI2RX || mediaInfo.type == MEDIA_DEVICE_SYNAPTICS) {
        return 0;
    }
    // Without a graph, or without a "qapu" entity, there is nothing to activate, so the graph is
    // released and the pass counts as done.
    if (GetSensorEntities().empty()) {
        ReleaseMediaDevice();
        return 0;
    }
    gst_init(nullptr, nullptr);
    // Declared after gst_init so the quiet threshold covers only the provider and pipeline work,
    // and is undone when Enumerate returns.
    QuietGstDebug quiet;
    return RunDeviceMonitor();
}

int KvMIPIEnumeratorLibcam::RunDeviceMonitor()
{
    // libcamera's own provider is asked, not a GstDeviceMonitor: a monitor starts every Video/Source
    // provider of the process, among them one that asks this library for its cameras (the kavelo
    // plugin's), which would then be started from inside this enumeration and wait on itself.
    kvgst::ObjectPtr<GstDeviceProvider> provider(gst_device_provider_factory_get_by_name("libcameraprovider"));
    // A missing provider is the only monitor failure reported here. The graph is still released
    // before -1 is returned.
    if (!provider) {
        KvLogger::error("[{}][{}] libcamera's device provider (libcameraprovider) is missing", "Enumerate", __LINE__);
        ReleaseMediaDevice();
        return -1;
    }
    int result = 0;
    {
        // Scoped so the device list and the references it holds are freed before the provider is
        // dropped.
        DeviceListPtr devices(gst_device_provider_get_devices(provider.get()));
        KvLogger::debug("[{}][{}] libcamera's device provider listed {} device(s)", "Enumerate", __LINE__,
                        g_list_length(devices.get()));
        result = ActivateLibcameraDevices(devices.get());
    }
    provider.reset();
    // Released on success and on activation failures alike, so after RunDeviceMonitor no graph is
    // held.
    ReleaseMediaDevice();
    return result;
}

void KvMIPIEnumeratorLibcam::ReleaseMediaDevice()
{
    if (mediaDevice) {
        mediaDevice->release();
        mediaDevice.reset();
    }
}

std::vector<std::string> KvMIPIEnumeratorLibcam::GetSensorEntities()
{
    std::vector<std::string> sensors;
    if (!mediaDevice) {
        KvLogger::debug("[{}][{}] No media device available for libcamera sensor enumeration", "GetSensorEntities",
                        __LINE__);
        return sensors;
    }
    // Collects every matching entity name in graph order. Null entries are skipped, and duplicates
    // are kept.
    for (const libCamera::MediaEntity* entity : mediaDevice->entities()) {
        if (entity != nullptr && entity->name().find("qapu") != std::string::npos) {
            sensors.push_back(entity->name());
        }
    }
    return sensors;
}

int KvMIPIEnumeratorLibcam::ActivateLibcameraDevices(GList* devices)
{
    // Failures are counted rather than returned early, so one broken camera does not stop the
    // rest. Three cameras with one failure still all get started, and the result is -1.
    int failures = 0;
    for (GList* item = devices; item != nullptr; item = item->next) {
        // Entries that are null or are not GstDevice objects are skipped silently, as are devices
        // outside the Video/Source class.
        if (item->data == nullptr || !GST_IS_DEVICE(item->data)) {
            continue;
        }
        GstDevice* device = GST_DEVICE(item->data);
        if (!gst_device_has_classes(device, "Video/Source")) {
            continue;
        }
        // GStreamer hands out an empty text for a device without display name.
        kvgst::CharPtr displayName(gst_device_get_display_name(device));
        // A null display name becomes an empty string. TryGetLibcameraPath then has no fallback
        // name, and the label becomes kUnknownLabel.
        const std::string name = displayName ? displayName.get() : "";
        std::string cameraName;
        {
            // The properties are freed at the end of this block, before the pipeline runs; only
            // the copied camera name is used after it.
            kvgst::StructurePtr properties(gst_device_get_properties(device));
            if (!kv::mipi::libcam::TryGetLibcameraPath(properties.get(), name, cameraName)) {
                continue;
            }
        }
        const std::string label = name.empty() ? kUnknownLabel : name;
        // The label is used only in log lines; the camera is selected by `cameraName` alone.
        if (ActivateLibcameraPath(cameraName, label) != 0) {
            ++failures;
        }
    }
    return failures > 0 ? -1 : 0;
}

int KvMIPIEnumeratorLibcam::ActivateLibcameraPath(const std::string& cameraName, const std::string& label)
{
    constexpr const char* kFunction = "ActivateLibcameraPath";
    kvgst::ElementPtr source = kvgst::Adopt(gst_element_factory_make("libcamerasrc", nullptr));
    if (!source) {
        KvLogger::warn("[{}][{}] Failed to create libcamerasrc for device {}", kFunction, __LINE__, label);
        return -1;
    }
    if (!HasProperty(source.get(), "camera-name")) {
        KvLogger::warn("[{}][{}] libcamerasrc does not expose camera-name for device {}", kFunction, __LINE__, label);
        return -1;
    }
    g_object_set(source.get(), "camera-name", cameraName.c_str(), nullptr);
    if (HasProperty(source.get(), "num-buffers")) {
        // One buffer is enough to make the camera configure itself and stream once. When the
        // element lacks this property, it is left at its default.
        g_object_set(source.get(), "num-buffers", 1, nullptr);
    }

    kvgst::ElementPtr pipeline = kvgst::Adopt(gst_pipeline_new(nullptr));
    kvgst::ElementPtr sink = kvgst::Adopt(gst_element_factory_make("fakesink", nullptr));
    if (!pipeline || !sink) {
        KvLogger::warn("[{}][{}] Failed to create activation pipeline for device {}", kFunction, __LINE__, label);
        return -1;
    }
    // The sink neither waits on the clock nor holds up state changes, so the single buffer passes
    // through without delay.
    g_object_set(sink.get(), "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), source.get(), sink.get(), nullptr);
    // A link failure returns -1 before any state change, so the pipeline never leaves NULL.
    if (!gst_element_link(source.get(), sink.get())) {
        KvLogger::warn("[{}][{}] Failed to link libcamerasrc activation pipeline for device {}", kFunction, __LINE__,
                       label);
        return -1;
    }

    // The pipeline is set back to NULL even when starting fails, so the source is stopped before
    // the elements are dropped.
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        KvLogger::warn("[{}][{}] Failed to start libcamerasrc activation pipeline for device {}", kFunction, __LINE__,
                       label);
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        return -1;
    }

    int result = 0;
    {
        kvgst::BusPtr bus(gst_element_get_bus(pipeline.get()));
        // Waits for whichever comes first, an error or async-done. A null message means the wait
        // ran out, which still leaves the result at 0.
        kvgst::MessagePtr message(gst_bus_timed_pop_filtered(
            bus.get(), kActivationWait, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE)));
        if (!message) {
            KvLogger::debug("[{}][{}] Fast activation timed out for {}", kFunction, __LINE__, label);
        } else if (IsPipelineError(message.get())) {
            WarnPipelineError(message.get(), label, __LINE__);
            result = -1;
        }
    }
    // Runs on every path that reached PLAYING, so the camera is always stopped before the next one
    // is tried.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return result;
}
