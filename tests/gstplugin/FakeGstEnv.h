// Points GStreamer at the fake plugin and at a plugin folder holding only the real core elements,
// appsink and the video file elements (no capture element), so that "v4l2src" and the other
// capture elements are always the fakes. Call it
// before anything in the process initialises GStreamer, and before other threads start.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kvtest {

inline std::string GstTestPluginRoot()
{
    const char* build = std::getenv("KAVELO_BUILD_DIR");
    if (!build || !*build)
        throw std::runtime_error("KAVELO_BUILD_DIR is not set");
    return std::string(build) + "/gst-test-plugins";
}

// Brings the registry the environment names up to date in a process of its own
// (kvtest_gst_registry_scan, without its leak check), so that this process reads it whole: a scan
// loads every plugin of the folders and takes GLib past the 2048 quarks of its first block, which
// GLib keeps for good and a leak check at this process's end would report as lost. Call it once the
// environment names the plugin folders and the registry, before GStreamer is initialised.
inline void ScanGstRegistryApart()
{
    const char* build = std::getenv("KAVELO_BUILD_DIR");
    if (!build || !*build)
        return;
    const std::string program = std::string(build) + "/tests/kvtest_gst_registry_scan";
    std::vector<std::string> settings;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::string(*entry).rfind("ASAN_OPTIONS=", 0) != 0)
            settings.emplace_back(*entry);
    const char* asan = std::getenv("ASAN_OPTIONS");
    settings.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& setting : settings)
        envp.push_back(setting.data());
    envp.push_back(nullptr);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return;  // the scan then happens in this process, as it would without this
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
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
    ScanGstRegistryApart();
}

inline void UseFakeGstPlugins()
{
    UseFakeGstPluginsAt(GstTestPluginRoot());
}

}  // namespace kvtest
