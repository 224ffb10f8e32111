// gst-rtsp-server's library, loaded when kavelo stream first needs it rather than linked: every
// other command runs on a machine without it, and kavelo stream without it is refused naming the
// package, as a missing GStreamer element is. Loaded once, kept for the program's life (its
// GObject types cannot be unloaded).
//
// KAVELO_RTSP_SERVER_LIBRARY names another file to load instead (the tests' library that is not
// there); not in a program run with raised privileges.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

namespace kavelo {

class RtspLibrary {
public:
    // The library's functions kavelo stream calls. Throws CommandError (kExitFailed) naming the
    // package when the library or one of them cannot be found.
    static const RtspLibrary& Get();

    decltype(&gst_rtsp_server_new) serverNew = nullptr;
    decltype(&gst_rtsp_server_set_address) serverSetAddress = nullptr;
    decltype(&gst_rtsp_server_set_service) serverSetService = nullptr;
    decltype(&gst_rtsp_server_get_mount_points) serverGetMountPoints = nullptr;
    decltype(&gst_rtsp_server_create_source) serverCreateSource = nullptr;
    decltype(&gst_rtsp_server_get_session_pool) serverGetSessionPool = nullptr;
    decltype(&gst_rtsp_server_get_bound_port) serverGetBoundPort = nullptr;
    decltype(&gst_rtsp_server_client_filter) serverClientFilter = nullptr;
    decltype(&gst_rtsp_mount_points_add_factory) mountPointsAddFactory = nullptr;
    decltype(&gst_rtsp_mount_points_remove_factory) mountPointsRemoveFactory = nullptr;
    decltype(&gst_rtsp_session_pool_create_watch) sessionPoolCreateWatch = nullptr;
    decltype(&gst_rtsp_thread_pool_cleanup) threadPoolCleanup = nullptr;
    decltype(&gst_rtsp_media_get_element) mediaGetElement = nullptr;
    decltype(&gst_rtsp_media_factory_get_type) mediaFactoryGetType = nullptr;
    decltype(&gst_rtsp_media_factory_set_shared) mediaFactorySetShared = nullptr;

private:
    RtspLibrary() = default;
    static RtspLibrary Load();
    // Each function from the library `handle` opened; throws as Get does.
    void find(void* handle);
};

}  // namespace kavelo
