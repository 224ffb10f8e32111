#include "KaveloDeviceProvider.h"

#include <memory>
#include <string>
#include <vector>

#include "KaveloDevice.h"
#include "KaveloSDK.h"
#include "OpenCameras.h"
#include "SrcCaps.h"

GST_DEBUG_CATEGORY_STATIC(kavelo_provider_debug);
#define GST_CAT_DEFAULT kavelo_provider_debug

struct _GstKaveloDeviceProvider {
    GstDeviceProvider parent;
    GMutex lock;         // `shown`: events and start() add to it from two threads
    GHashTable* shown;   // node -> the device shown for it (a reference), while started
    int listener;        // the library's event listener while started; -1 otherwise
};

G_DEFINE_TYPE(GstKaveloDeviceProvider, gst_kavelo_device_provider, GST_TYPE_DEVICE_PROVIDER)

namespace {

// Closes the camera when the caps are read, however that ends.
class OpenForCaps {
public:
    explicit OpenForCaps(std::shared_ptr<KvCamera> camera) : camera_(std::move(camera)), open_(KvOpen(camera_) == 0) {}
    ~OpenForCaps()
    {
        if (open_)
            KvClose(camera_);
    }
    OpenForCaps(const OpenForCaps&) = delete;
    OpenForCaps& operator=(const OpenForCaps&) = delete;
    bool open() const { return open_; }

private:
    std::shared_ptr<KvCamera> camera_;
    bool open_;
};

// The caps of camera `index` (KvInitialCameraDevice's) at `node`: its formats, or the caps any
// camera may offer when it cannot be opened now (streamed, gone already). Transfer full.
GstCaps* CapsOf(int index, const std::string& node)
{
    const std::unique_ptr<kavelo::OpenCameras::Claim> claim = kavelo::OpenCameras::Take(node);
    const std::shared_ptr<KvCamera> camera = claim ? KvInitialCameraDevice(index) : nullptr;
    if (camera) {
        const OpenForCaps open(camera);
        std::vector<KvFormatEntry> entries;
        if (open.open() && KvGetFormatEntries(camera, entries) == 0 && !entries.empty()) {
            const auto ranges = kavelo::SrcCaps::RangesOf(camera, kavelo::SrcCaps::FormatsOf(entries));
            GstCaps* caps = kavelo::SrcCaps::Of(camera, entries, ranges);
            if (!gst_caps_is_empty(caps))
                return caps;
            gst_caps_unref(caps);
        }
    }
    GST_INFO("the formats of %s cannot be read now: listed with every format kavelosrc offers", node.c_str());
    return kavelo::SrcCaps::Template();
}

GstDevice* DeviceOf(const KvDeviceRecord& record, int index)
{
    GstCaps* caps = CapsOf(index, record.node);
    GstDevice* device = gst_kavelo_device_new(record, caps);
    gst_caps_unref(caps);
    return device;
}

// The cameras present, as devices (floating).
GList* Cameras()
{
    std::vector<KvDeviceRecord> records;
    if (KvListDevices(records) < 0) {
        GST_WARNING("the library cannot list its cameras");
        return nullptr;
    }
    GList* devices = nullptr;
    int index = 0;
    for (const KvDeviceRecord& record : records) {
        if (record.kind != KvDeviceKind::Camera)
            continue;
        devices = g_list_append(devices, DeviceOf(record, index));
        ++index;
    }
    return devices;
}

// The index among the cameras present of the camera at `node`; -1 when it is not there (gone again).
int IndexOf(const std::string& node)
{
    std::vector<KvDeviceRecord> records;
    if (KvListDevices(records) < 0)
        return -1;
    int index = 0;
    for (const KvDeviceRecord& record : records) {
        if (record.kind != KvDeviceKind::Camera)
            continue;
        if (record.node == node)
            return index;
        ++index;
    }
    return -1;
}

// Shows `device` (floating, taken) unless a device of its node is shown already. The provider's
// own list (gst_device_provider_get_devices) is not asked: it waits for start() to end.
void AddOnce(GstKaveloDeviceProvider* self, GstDevice* device)
{
    gst_object_ref_sink(device);
    const gchar* node = gst_kavelo_device_node(GST_KAVELO_DEVICE(device));
    g_mutex_lock(&self->lock);
    if (!g_hash_table_contains(self->shown, node)) {
        g_hash_table_insert(self->shown, g_strdup(node), gst_object_ref(device));
        gst_device_provider_device_add(GST_DEVICE_PROVIDER(self), device);
    }
    g_mutex_unlock(&self->lock);
    gst_object_unref(device);
}

void Remove(GstKaveloDeviceProvider* self, const std::string& node)
{
    g_mutex_lock(&self->lock);
    gpointer device = nullptr;
    gpointer key = nullptr;
    if (g_hash_table_steal_extended(self->shown, node.c_str(), &key, &device)) {
        gst_device_provider_device_remove(GST_DEVICE_PROVIDER(self), GST_DEVICE(device));
        gst_object_unref(device);
        g_free(key);
    }
    g_mutex_unlock(&self->lock);
}

void Heard(const KvDeviceEvent& event, void* userData)
{
    auto* self = static_cast<GstKaveloDeviceProvider*>(userData);
    if (event.device.kind != KvDeviceKind::Camera)
        return;
    if (event.kind == KvDeviceEventKind::Added) {
        const int index = IndexOf(event.device.node);
        if (index < 0) {
            GST_INFO("%s came and went before it could be read", event.device.node.c_str());
            return;
        }
        AddOnce(self, DeviceOf(event.device, index));
        return;
    }
    Remove(self, event.device.node);
}

GList* Probe(GstDeviceProvider*)
{
    return Cameras();
}

// Listens first, then shows the cameras present: a camera that comes meanwhile is shown once.
gboolean Start(GstDeviceProvider* provider)
{
    auto* self = GST_KAVELO_DEVICE_PROVIDER(provider);
    self->listener = KvAddDeviceEventListener(Heard, self);
    if (self->listener < 0) {
        GST_ERROR_OBJECT(self, "the library cannot report cameras that come and go");
        return FALSE;
    }
    GList* devices = Cameras();
    for (GList* item = devices; item; item = item->next)
        AddOnce(self, GST_DEVICE(item->data));
    g_list_free(devices);
    return TRUE;
}

void Stop(GstDeviceProvider* provider)
{
    auto* self = GST_KAVELO_DEVICE_PROVIDER(provider);
    if (self->listener >= 0)
        KvRemoveDeviceEventListener(self->listener);  // no event runs after it returns
    self->listener = -1;
    g_mutex_lock(&self->lock);
    g_hash_table_remove_all(self->shown);  // GstDeviceProvider drops the devices it showed
    g_mutex_unlock(&self->lock);
}

void Finalize(GObject* object)
{
    auto* self = GST_KAVELO_DEVICE_PROVIDER(object);
    g_hash_table_destroy(self->shown);
    g_mutex_clear(&self->lock);
    G_OBJECT_CLASS(gst_kavelo_device_provider_parent_class)->finalize(object);
}

}  // namespace

static void gst_kavelo_device_provider_class_init(GstKaveloDeviceProviderClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = Finalize;
    GstDeviceProviderClass* provider = GST_DEVICE_PROVIDER_CLASS(klass);
    provider->probe = Probe;
    provider->start = Start;
    provider->stop = Stop;
    gst_device_provider_class_set_static_metadata(provider, "Kavelo camera provider", "Source/Video",
                                                  "Lists the cameras of the Kavelo SDK as they come and go",
                                                  "KaveloSDK");
    GST_DEBUG_CATEGORY_INIT(kavelo_provider_debug, "kaveloprovider", 0, "Kavelo camera provider");
}

static void gst_kavelo_device_provider_init(GstKaveloDeviceProvider* self)
{
    g_mutex_init(&self->lock);
    self->shown = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, gst_object_unref);
    self->listener = -1;
}

gboolean gst_kavelo_device_provider_register(GstPlugin* plugin)
{
    return gst_device_provider_register(plugin, "kaveloprovider", GST_RANK_PRIMARY, GST_TYPE_KAVELO_DEVICE_PROVIDER);
}
