/*
 * Defines a GstDevice subclass that stores a camera's node and its "camera" selector, and fills
 * the display name, class, caps and property structure from the SDK's device record when it is
 * made. The create_element and reconfigure_element hooks both apply the stored selector to a
 * kavelosrc. The node is read back by the provider through gst_kavelo_device_node to key the
 * devices it shows.
 */
#include "KaveloDevice.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "Names.h"
#include "PrintableText.h"

// Both strings are owned by the device: they are set once by gst_kavelo_device_new and freed in
// Finalize.
struct _GstKaveloDevice {
    GstDevice parent;
    gchar* node;
    gchar* selector;  // the "camera" of the kavelosrc it makes
};

G_DEFINE_TYPE(GstKaveloDevice, gst_kavelo_device, GST_TYPE_DEVICE)

namespace {

// The "camera" selector that names this camera and no other: its serial number, which stays the
// same when the camera comes back on another node; its node when it has none, or one of digits
// only (a selector of digits is a camera's index first).
std::string SelectorOf(const KvDeviceRecord& record)
{
    const std::string& serial = record.serial;
    // Casting through unsigned char keeps std::isdigit defined for bytes above 127. For example,
    // serial "00123" gives the node, while "AB12" gives "AB12".
    const bool digitsOnly = std::all_of(serial.begin(), serial.end(), [](unsigned char c) { return std::isdigit(c); });
    return serial.empty() || digitsOnly ? record.node : serial;
}

// The camera's name as `kavelo list` shows it (its product name, printable), as v4l2's provider
// shows the card's name alone: the node and the serial number are properties of their own.
std::string DisplayNameOf(const KvDeviceRecord& record)
{
    // Takes the first non-empty of product name, display name and node.
    const std::string& name = !record.productName.empty() ? record.productName
                              : !record.displayName.empty() ? record.displayName
                                                            : record.node;
    return kavelo::Printable(name);
}

std::string Hex4(uint16_t value)
{
    // Eight bytes hold the four hex digits of any uint16_t (at most "ffff") plus the terminator;
    // 0x46d becomes "046d".
    char text[8];
    std::snprintf(text, sizeof(text), "%04x", value);
    return text;
}

GstStructure* PropertiesOf(const KvDeviceRecord& record)
{
    // These four fields are always set, even when empty; the ones below are added only when the
    // record has them.
    GstStructure* properties = gst_structure_new("kavelo-proplist", "device.api", G_TYPE_STRING, "kavelo",
                                                 "device.path", G_TYPE_STRING, record.node.c_str(),
                                                 "device.product.name", G_TYPE_STRING, record.productName.c_str(),
                                                 "kavelo.product-type", G_TYPE_STRING,
                                                 kavelo::Names::ProductType(record.productType).c_str(), nullptr);
    if (!record.serial.empty())
        gst_structure_set(properties, "device.serial", G_TYPE_STRING, record.serial.c_str(), nullptr);
    if (!record.usbLocation.empty())
        gst_structure_set(properties, "device.bus", G_TYPE_STRING, "usb", "kavelo.usb-location", G_TYPE_STRING,
                          record.usbLocation.c_str(), nullptr);
    if (!record.locationPath.empty())
        gst_structure_set(properties, "kavelo.location-path", G_TYPE_STRING, record.locationPath.c_str(), nullptr);
    // The IDs are written only if either one is nonzero, and then both are written: vendor 0x1234
    // with product 0 gives "1234" and "0000".
    if (record.vendorId != 0 || record.productId != 0)
        gst_structure_set(properties, "device.vendor.id", G_TYPE_STRING, Hex4(record.vendorId).c_str(),
                          "device.product.id", G_TYPE_STRING, Hex4(record.productId).c_str(), nullptr);
    return properties;
}

GstElement* CreateElement(GstDevice* device, const gchar* name)
{
    GstElement* element = gst_element_factory_make("kavelosrc", name);
    // When the factory yields no element, the null is passed on to the caller unchanged.
    if (element)
        g_object_set(element, "camera", GST_KAVELO_DEVICE(device)->selector, nullptr);
    return element;
}

gboolean ReconfigureElement(GstDevice* device, GstElement* element)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    // Only an element from the kavelosrc factory is retargeted; any other element is refused with
    // FALSE.
    if (!factory || g_strcmp0(GST_OBJECT_NAME(factory), "kavelosrc") != 0)
        return FALSE;
    g_object_set(element, "camera", GST_KAVELO_DEVICE(device)->selector, nullptr);
    return TRUE;
}

void Finalize(GObject* object)
{
    GstKaveloDevice* self = GST_KAVELO_DEVICE(object);
    g_free(self->node);
    g_free(self->selector);
    G_OBJECT_CLASS(gst_kavelo_device_parent_class)->finalize(object);
}

}  // namespace

static void gst_kavelo_device_class_init(GstKaveloDeviceClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = Finalize;
    GST_DEVICE_CLASS(klass)->create_element = CreateElement;
    GST_DEVICE_CLASS(klass)->reconfigure_element = ReconfigureElement;
}

static void gst_kavelo_device_init(GstKaveloDevice* self)
{
    self->node = nullptr;
    self->selector = nullptr;
}

GstDevice* gst_kavelo_device_new(const KvDeviceRecord& record, GstCaps* caps)
{
    GstStructure* properties = PropertiesOf(record);
    const std::string shown = DisplayNameOf(record);
    // `node` and `selector` are set only after g_object_new returns, so they are still null while
    // the object is being constructed.
    auto* device = static_cast<GstKaveloDevice*>(g_object_new(GST_TYPE_KAVELO_DEVICE, "display-name", shown.c_str(),
                                                              "device-class", "Video/Source", "caps", caps,
                                                              "properties", properties, nullptr));
    gst_structure_free(properties);
    device->node = g_strdup(record.node.c_str());
    // SelectorOf returns a temporary, and g_strdup copies it before that string is destroyed at
    // the end of the statement.
    device->selector = g_strdup(SelectorOf(record).c_str());
    return GST_DEVICE(device);
}

const gchar* gst_kavelo_device_node(GstKaveloDevice* device)
{
    // The pointer is borrowed and stays valid only while the device lives.
    return device->node;
}
