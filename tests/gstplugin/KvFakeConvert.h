// Fake "nvvidconv" for tests: moves frames between system memory and "memory:NVMM" caps without
// touching them. It keeps the format, size and rate; "image/jpeg" and "video/x-raw" with the
// format "MJPG" count as the same format.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

gboolean kv_fake_convert_register(GstPlugin* plugin);

G_END_DECLS
