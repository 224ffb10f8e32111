/*
 * A device provider whose probe reads an environment variable on each call, splits it on ";" and
 * parses each non-blank entry as a GstStructure. MakeDevice turns each parsed structure into a
 * device: two fields give its display name and class, and the rest become its properties. Every
 * device advertises the fixed caps "video/x-raw; image/jpeg". When an element is made from a
 * device, create_element builds a "libcamerasrc" and copies the device's "api.libcamera.path"
 * property into "camera-name".
 */
#include "KvFakeLibcameraProvider.h"

namespace {

constexpr const char kDevicesVariable[] = "KVFAKE_LIBCAMERA_DEVICES";
constexpr const char kDefaultClass[] = "Video/Source";

// ---- The device ----

struct KvFakeLibcameraDevice {
    GstDevice parent;
};

struct KvFakeLibcameraDeviceClass {
    GstDeviceClass parent_class;
};

GType kv_fake_libcamera_device_get_type();

G_DEFINE_TYPE(KvFakeLibcameraDevice, kv_fake_libcamera_device, GST_TYPE_DEVICE)

GstElement* kv_fake_libcamera_device_create_element(GstDevice* device, const gchar* name)
{
    // gst_element_factory_make returns null when no "libcamerasrc" factory is registered, and then
    // no element is made.
    GstElement* element = gst_element_factory_make("libcamerasrc", name);
    if (!element)
        return nullptr;
    // The properties structure returned here is owned by this function, hence the free below on
    // every path that got one.
    GstStructure* properties = gst_device_get_properties(device);
    const gchar* path = properties ? gst_structure_get_string(properties, "api.libcamera.path") : nullptr;
    if (path)
        g_object_set(element, "camera-name", path, nullptr);
    if (properties)
        gst_structure_free(properties);
    return element;
}

void kv_fake_libcamera_device_class_init(KvFakeLibcameraDeviceClass* klass)
{
    GST_DEVICE_CLASS(klass)->create_element = kv_fake_libcamera_device_create_element;
}

void kv_fake_libcamera_device_init(KvFakeLibcameraDevice*) {}

// Takes `description`: its two own fields go, the rest become the device's properties.
GstDevice* MakeDevice(GstStructure* description)
{
    gchar* displayName = nullptr;
    gchar* deviceClass = nullptr;
    // The two fields are read in separate calls because gst_structure_get stops at the first
    // missing field; a missing field leaves its pointer null.
    gst_structure_get(description, "display-name", G_TYPE_STRING, &displayName, nullptr);
    gst_structure_get(description, "device-class", G_TYPE_STRING, &deviceClass, nullptr);
    // The descriptive fields are removed before the structure becomes the device's properties, so
    // only the remaining fields are exposed.
    gst_structure_remove_fields(description, "display-name", "device-class", nullptr);
    // The name the test wrote (e.g. "props") is replaced, so every device carries the same
    // structure name.
    gst_structure_set_name(description, "libcamera-proplist");

    GstCaps* caps = gst_caps_from_string("video/x-raw; image/jpeg");
    // A null display name is passed through as is; a missing class falls back to kDefaultClass.
    // The strings are freed only after this call has read them.
    auto* device = static_cast<GstDevice*>(g_object_new(kv_fake_libcamera_device_get_type(), "display-name",
                                                        displayName, "device-class",
                                                        deviceClass ? deviceClass : kDefaultClass, "caps", caps,
                                                        "properties", description, nullptr));
    gst_caps_unref(caps);
    gst_structure_free(description);
    g_free(displayName);
    g_free(deviceClass);
    return device;
}

// ---- The provider ----

struct KvFakeLibcameraProvider {
    GstDeviceProvider parent;
};

struct KvFakeLibcameraProviderClass {
    GstDeviceProviderClass parent_class;
};

GType kv_fake_libcamera_provider_get_type();

G_DEFINE_TYPE(KvFakeLibcameraProvider, kv_fake_libcamera_provider, GST_TYPE_DEVICE_PROVIDER)

GList* kv_fake_libcamera_provider_probe(GstDeviceProvider*)
{
    const gchar* described = g_getenv(kDevicesVariable);
    // An unset or empty variable lists no devices rather than an error.
    if (!described || !*described)
        return nullptr;
    GList* devices = nullptr;
    // Splitting with -1 keeps every piece. For example "a, x=1; ;b, y=2;" gives "a, x=1", " ", "b,
    // y=2" and "", and the blank ones are skipped below.
    gchar** entries = g_strsplit(described, ";", -1);
    for (gchar** entry = entries; *entry; ++entry) {
        // g_strstrip trims the entry in place, so entries that are only whitespace are skipped and
        // parsing sees no surrounding spaces.
        if (!*g_strstrip(*entry))
            continue;
        GstStructure* description = gst_structure_from_string(*entry, nullptr);
        if (!description) {
            // An unparsable entry is reported and skipped; the other entries are still listed.
            g_warning("%s: cannot parse \"%s\"", kDevicesVariable, *entry);
            continue;
        }
        // Appending keeps the devices in the order the variable lists them.
        devices = g_list_append(devices, MakeDevice(description));
    }
    // The split strings are freed only here, after the loop has finished parsing every entry.
    g_strfreev(entries);
    return devices;
}

void kv_fake_libcamera_provider_class_init(KvFakeLibcameraProviderClass* klass)
{
    GstDeviceProviderClass* provider_class = GST_DEVICE_PROVIDER_CLASS(klass);
    provider_class->probe = kv_fake_libcamera_provider_probe;
    gst_device_provider_class_set_static_metadata(provider_class, "Fake libcamera device provider", "Source/Video",
                                                  "Lists the libcamera cameras the test describes",
                                                  "Kavelo SDK tests");
}

void kv_fake_libcamera_provider_init(KvFakeLibcameraProvider*) {}

}  // namespace

gboolean kv_fake_libcamera_provider_register(GstPlugin* plugin)
{
    // Registered under the name "libcameraprovider" at GST_RANK_PRIMARY.
    return gst_device_provider_register(plugin, "libcameraprovider", GST_RANK_PRIMARY,
                                        kv_fake_libcamera_provider_get_type());
}
