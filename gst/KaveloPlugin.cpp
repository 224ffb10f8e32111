// The GStreamer plugin "kavelo": the element kavelosrc and the device provider kaveloprovider.
#include <gst/gst.h>

#include "KaveloDeviceProvider.h"
#include "KaveloSrc.h"
#include "LibraryLog.h"

namespace {

gboolean PluginInit(GstPlugin* plugin)
{
    // A pipeline's standard output may carry its data (fdsink, a device listing): the library
    // logs into GStreamer's debug log instead.
    kavelo::LibraryLog::Install();
    return gst_kavelo_src_register(plugin) && gst_kavelo_device_provider_register(plugin);
}

}  // namespace

#define PACKAGE "kavelosdk"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kavelo, "The cameras of the Kavelo SDK as GStreamer sources",
                  PluginInit, KAVELO_SDK_VERSION, "Proprietary", "KaveloSDK", "https://invalid.example/kavelosdk")
