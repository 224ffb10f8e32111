// The element kavelosrc: a live source of one camera's frames through the library's public
// interface. The camera is chosen at start (the "camera" selector, as `kavelo -c` takes it), its
// caps are its formats, and each buffer carries the frame's camera time (a reference timestamp
// meta of caps "timestamp/x-kavelo-camera") and sequence number (its offset).
#pragma once

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_KAVELO_SRC (gst_kavelo_src_get_type())
G_DECLARE_FINAL_TYPE(GstKaveloSrc, gst_kavelo_src, GST, KAVELO_SRC, GstPushSrc)

gboolean gst_kavelo_src_register(GstPlugin* plugin);

G_END_DECLS
