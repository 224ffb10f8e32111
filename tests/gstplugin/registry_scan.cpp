// Brings the GStreamer registry its environment names up to date, and ends. The test programs run it
// before they initialise GStreamer themselves (kvtest::ScanGstRegistryApart), so that they read a
// registry that is whole instead of loading every plugin to make it.
#include <gst/gst.h>

int main()
{
    gst_init(nullptr, nullptr);
    return 0;
}
