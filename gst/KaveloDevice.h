// A camera of the SDK as GStreamer's device monitor shows it (made by the kavelo device provider):
// its display name, class "Video/Source", its caps and its properties (device.api "kavelo", the
// node, serial number, USB location, product); its element is a kavelosrc set to that camera.
#pragma once

#include <gst/gst.h>

#include "KaveloSDK.h"

G_BEGIN_DECLS

#define GST_TYPE_KAVELO_DEVICE (gst_kavelo_device_get_type())
G_DECLARE_FINAL_TYPE(GstKaveloDevice, gst_kavelo_device, GST, KAVELO_DEVICE, GstDevice)

G_END_DECLS

// The device of the camera of `record`, offering `caps` (transfer none). Transfer floating.
GstDevice* gst_kavelo_device_new(const KvDeviceRecord& record, GstCaps* caps);
// The device node it was made for (transfer none).
const gchar* gst_kavelo_device_node(GstKaveloDevice* device);
