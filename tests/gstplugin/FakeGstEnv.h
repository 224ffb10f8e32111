// Points GStreamer at the fake plugin and at a plugin folder holding only the real core elements,
// appsink and the video file elements (no capture element), so that "v4l2src" and the other
// capture elements are always the fakes. Call it
// before anything in the process initialises GStreamer, and before other threads start.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kvtest {

inline std::string GstTestPluginRoot()
{
    const char* build = std::getenv("KAVELO_BUILD_DIR");
    if (!build || !*build)
        throw std::runtime_error("KAVELO_BUILD_DIR is not set");
    return std::string(build) + "/gst-test-plugins";
}

// `root` is the build folder's "gst-test-plugins".
inline void UseFakeGstPluginsAt(const std::string& root)
{
    const std::string system = root + "/system";
    const std::string fake = root + "/fake";
    // The _1_0 variants win over the plain ones; both are set so neither can point elsewhere.
    setenv("GST_PLUGIN_SYSTEM_PATH_1_0", system.c_str(), 1);
    setenv("GST_PLUGIN_SYSTEM_PATH", system.c_str(), 1);
    setenv("GST_PLUGIN_PATH_1_0", fake.c_str(), 1);
    setenv("GST_PLUGIN_PATH", fake.c_str(), 1);
    setenv("GST_REGISTRY_1_0", (root + "/registry.bin").c_str(), 1);
    setenv("GST_REGISTRY_FORK", "no", 1);
}

inline void UseFakeGstPlugins()
{
    UseFakeGstPluginsAt(GstTestPluginRoot());
}

}  // namespace kvtest
