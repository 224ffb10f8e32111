// GStreamer for the discovery tests: the fake plugin (with "libcamerasrc" and the fake libcamera
// device provider) and only the real core elements, set before anything starts GStreamer. A test
// that wants a system without "libcamerasrc" calls HideFakeGstPlugins() before the library's
// first GStreamer call.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <glib.h>

#include "gstplugin/FakeGstEnv.h"

namespace kvtest {

// Set during static initialisation, before main and before any thread exists.
inline const bool kDiscoveryFakeGst = [] {
    if (!std::getenv("KAVELO_BUILD_DIR"))
        return false;  // test listing outside CTest: nothing runs GStreamer
    UseFakeGstPlugins();
    return true;
}();

// GStreamer finds the core elements only: no "libcamerasrc", no device provider. The registry of
// this set-up is kept apart from the one of the fake plugin.
inline void HideFakeGstPlugins()
{
    const std::string root = GstTestPluginRoot();
    const std::string none = root + "/none";
    if (g_mkdir_with_parents(none.c_str(), 0755) != 0)
        throw std::runtime_error("cannot create " + none);
    setenv("GST_PLUGIN_PATH_1_0", none.c_str(), 1);
    setenv("GST_PLUGIN_PATH", none.c_str(), 1);
    setenv("GST_REGISTRY_1_0", (root + "/registry-without-fakes.bin").c_str(), 1);
    ScanGstRegistryApart();
}

}  // namespace kvtest
