#include "stream/RtspLibrary.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "common/CommandError.h"

namespace kavelo {

namespace {

constexpr const char* kLibrary = "libgstrtspserver-1.0.so.0";
constexpr const char* kPackage = "libgstrtspserver-1.0-0";

[[noreturn]] void Missing(const std::string& what)
{
    throw CommandError(kExitFailed, "an RTSP stream needs " + what + ", which is not installed: install the package " +
                                        kPackage);
}

template <typename Function>
void Find(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function)
        Missing(std::string("gst-rtsp-server's ") + name);
}

}  // namespace

const RtspLibrary& RtspLibrary::Get()
{
    // Loaded by the first call, in the main thread before any server runs; a failure is thrown
    // again by the next call.
    static const RtspLibrary library = Load();
    return library;
}

RtspLibrary RtspLibrary::Load()
{
    // secure_getenv: a program run with raised privileges (set-user-ID, file capabilities) loads
    // the system's library only, whatever its caller's environment names.
    const char* other = ::secure_getenv("KAVELO_RTSP_SERVER_LIBRARY");
    const std::string file = other && *other ? other : kLibrary;
    // Never closed: the types it registers stay for the program's life.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        Missing("gst-rtsp-server's library " + file);
    RtspLibrary library;
    try {
        library.find(handle);
    } catch (...) {
        ::dlclose(handle);
        throw;
    }
    return library;
}

void RtspLibrary::find(void* handle)
{
    RtspLibrary& library = *this;
    Find(handle, "gst_rtsp_server_new", library.serverNew);
    Find(handle, "gst_rtsp_server_set_address", library.serverSetAddress);
    Find(handle, "gst_rtsp_server_set_service", library.serverSetService);
    Find(handle, "gst_rtsp_server_get_mount_points", library.serverGetMountPoints);
    Find(handle, "gst_rtsp_server_create_source", library.serverCreateSource);
    Find(handle, "gst_rtsp_server_get_session_pool", library.serverGetSessionPool);
    Find(handle, "gst_rtsp_server_get_bound_port", library.serverGetBoundPort);
    Find(handle, "gst_rtsp_server_client_filter", library.serverClientFilter);
    Find(handle, "gst_rtsp_mount_points_add_factory", library.mountPointsAddFactory);
    Find(handle, "gst_rtsp_mount_points_remove_factory", library.mountPointsRemoveFactory);
    Find(handle, "gst_rtsp_session_pool_create_watch", library.sessionPoolCreateWatch);
    Find(handle, "gst_rtsp_thread_pool_cleanup", library.threadPoolCleanup);
    Find(handle, "gst_rtsp_media_get_element", library.mediaGetElement);
    Find(handle, "gst_rtsp_media_factory_get_type", library.mediaFactoryGetType);
    Find(handle, "gst_rtsp_media_factory_set_shared", library.mediaFactorySetShared);
}

}  // namespace kavelo
