// The test-only GStreamer plugin "kvfake": fake capture sources and converter under the names of
// the real elements the library builds its pipelines from, and a device provider listing the
// cameras a test describes.
#include <gst/gst.h>

#include "KvFakeCameraSrc.h"
#include "KvFakeConvert.h"
#include "KvFakeLibcameraProvider.h"

namespace {

gboolean PluginInit(GstPlugin* plugin)
{
    return kv_fake_camera_src_register(plugin) && kv_fake_convert_register(plugin) &&
           kv_fake_libcamera_provider_register(plugin);
}

}  // namespace

#define PACKAGE "kavelo-tests"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kvfake, "Fake camera elements for tests", PluginInit, "1.0",
                  "Proprietary", "kavelo-tests", "https://invalid.example/kavelo-tests")
