// The GStreamer plugin "kavelo": the element kavelosrc and the device provider kaveloprovider.
#include <gst/gst.h>

#include "KaveloDeviceProvider.h"
#include "KaveloSrc.h"

namespace {

gboolean PluginInit(GstPlugin* plugin)
{
    return gst_kavelo_src_register(plugin) && gst_kavelo_device_provider_register(plugin);
}

}  // namespace

#define PACKAGE "kavelosdk"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kavelo, "The cameras of the Kavelo SDK as GStreamer sources",
                  PluginInit, KAVELO_SDK_VERSION, "Proprietary", "KaveloSDK", "https://invalid.example/kavelosdk")
