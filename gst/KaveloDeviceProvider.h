// The device provider "kaveloprovider": the cameras the SDK can open, for GStreamer's device
// monitor (gst-device-monitor-1.0 Video/Source). A probe lists them (KvListDevices) with the caps
// of each, read by opening it for a moment; once started, the library's device events add and
// remove them as they come and go. A camera another kavelosrc of the process streams is listed
// with the caps kavelosrc may offer, as it cannot be opened twice.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_KAVELO_DEVICE_PROVIDER (gst_kavelo_device_provider_get_type())
G_DECLARE_FINAL_TYPE(GstKaveloDeviceProvider, gst_kavelo_device_provider, GST, KAVELO_DEVICE_PROVIDER,
                     GstDeviceProvider)

gboolean gst_kavelo_device_provider_register(GstPlugin* plugin);

G_END_DECLS
