// Fake libcamera device provider for tests, registered as "libcameraprovider": it reports the
// cameras that the environment describes to GStreamer's device monitor.
//
// KVFAKE_LIBCAMERA_DEVICES holds one structure per device, separated by ";". Every field becomes
// a device property except two that describe the device itself:
//   "display-name" (string)   the device's display name (none when the field is missing)
//   "device-class" (string)   the device class, "Video/Source" when missing
// e.g. "props, display-name=(string)\"Cam 1\", device.api=(string)libcamera,
//       api.libcamera.path=(string)/base/cam@48; props, device.api=(string)v4l2"
// The variable is read at every start of the provider. Elements made from a device are
// "libcamerasrc" elements with "camera-name" set to the device's "api.libcamera.path".
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

gboolean kv_fake_libcamera_provider_register(GstPlugin* plugin);

G_END_DECLS
