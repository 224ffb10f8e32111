/*
 * RtspServer keeps gst-rtsp-server on a GMainContext of its own, so nothing it does runs on the
 * default context. The constructor makes the context and the server; mount and unmount change the
 * mount points; listen makes the listening and session-watch sources and attaches them to that
 * context. serveUntilInterrupted then makes the context the thread default, runs a loop until an
 * interrupt, ends the streams and lets the remaining viewers go. The destructor calls letViewersGo
 * again, which does nothing once it has run, then drops the sources and the references.
 */
#include "stream/RtspServer.h"

#include <gio/gio.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <chrono>

#include "common/CommandError.h"
#include "program/Signals.h"
#include "stream/CameraMediaFactory.h"
#include "stream/RtspLibrary.h"

namespace kavelo {

namespace {

// How often the loop checks Signals::Interrupted: an interrupt is acted on within about 50 ms.
constexpr guint kSignalLookMs = 50;
// For the viewers to take the end of their streams and leave.
constexpr std::chrono::seconds kEnding{3};
// Wakes the blocking iteration in endStreams every 20 ms, so the viewer count and the deadline are
// checked even when no request comes.
constexpr guint kEndingLookMs = 20;
// For the pipelines of the viewers let go to stop, once the loop has ended.
constexpr std::chrono::seconds kLettingGo{5};

// Its only effect is to make a blocking g_main_context_iteration return; it stays attached until
// destroyed.
gboolean KeepLooking(gpointer)
{
    return G_SOURCE_CONTINUE;
}

// Counts each client and keeps it, so the filter only counts.
GstRTSPFilterResult CountClient(GstRTSPServer*, GstRTSPClient*, gpointer count)
{
    ++*static_cast<int*>(count);
    return GST_RTSP_FILTER_KEEP;
}

// Removing the source after quitting keeps it from firing again before serveUntilInterrupted
// destroys it.
gboolean QuitWhenInterrupted(gpointer loop)
{
    if (!Signals::Interrupted())
        return G_SOURCE_CONTINUE;
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

GstRTSPFilterResult RemoveClient(GstRTSPServer*, GstRTSPClient*, gpointer)
{
    return GST_RTSP_FILTER_REMOVE;
}

// Nulls the pointer, so a second call on the same member (letViewersGo, then the destructor) does
// nothing.
void DestroySource(GSource*& source)
{
    if (!source)
        return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
}

}  // namespace

// The port becomes the server's service string; port 0 lets the system pick one, which listen
// reports.
RtspServer::RtspServer(const std::string& address, int port)
    : address_(address), port_(port), context_(g_main_context_new()), server_(RtspLibrary::Get().serverNew())
{
    RtspLibrary::Get().serverSetAddress(server_, address.c_str());
    RtspLibrary::Get().serverSetService(server_, std::to_string(port).c_str());
}

// Viewers are let go first, while the context they are served in still exists.
RtspServer::~RtspServer()
{
    letViewersGo();
    DestroySource(listening_);
    DestroySource(sessionWatch_);
    g_object_unref(server_);
    g_main_context_unref(context_);
    // The threads of the viewers' pipelines, ended, are joined.
    RtspLibrary::Get().threadPoolCleanup();
}

void RtspServer::mount(StreamPlan plan)
{
    GstRTSPMountPoints* mounts = RtspLibrary::Get().serverGetMountPoints(server_);
    const std::string path = plan.path();
    RtspLibrary::Get().mountPointsAddFactory(mounts, path.c_str(), CameraMediaFactory::New(std::move(plan)));
    g_object_unref(mounts);
}

void RtspServer::unmount(const StreamPlan& plan)
{
    GstRTSPMountPoints* mounts = RtspLibrary::Get().serverGetMountPoints(server_);
    RtspLibrary::Get().mountPointsRemoveFactory(mounts, plan.path().c_str());
    g_object_unref(mounts);
}

// On success port_ becomes the bound port, so url names the one the system chose for port 0.
int RtspServer::listen()
{
    GError* error = nullptr;
    listening_ = RtspLibrary::Get().serverCreateSource(server_, nullptr, &error);
    if (!listening_) {
        std::string reason = error && error->message ? error->message : "no reason given";
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE))
            reason = "another program listens on that port; choose another with --port (0: one the system picks)";
        g_clear_error(&error);
        throw CommandError(kExitFailed, "cannot serve on " + address_ + " port " + std::to_string(port_) + ": " + reason);
    }
    g_source_attach(listening_, context_);
    listened_ = true;
    GstRTSPSessionPool* pool = RtspLibrary::Get().serverGetSessionPool(server_);
    sessionWatch_ = RtspLibrary::Get().sessionPoolCreateWatch(pool);
    g_object_unref(pool);
    g_source_attach(sessionWatch_, context_);
    port_ = RtspLibrary::Get().serverGetBoundPort(server_);
    return port_;
}

// With the context as thread default, sources the library makes while serving attach to it. An
// interrupt that came before the loop skips running it.
void RtspServer::serveUntilInterrupted()
{
    g_main_context_push_thread_default(context_);
    GMainLoop* loop = g_main_loop_new(context_, FALSE);
    GSource* look = g_timeout_source_new(kSignalLookMs);
    g_source_set_callback(look, QuitWhenInterrupted, loop, nullptr);
    g_source_attach(look, context_);
    if (!Signals::Interrupted())
        g_main_loop_run(loop);
    g_source_destroy(look);
    g_source_unref(look);
    g_main_loop_unref(loop);
    endStreams();
    g_main_context_pop_thread_default(context_);
    letViewersGo();
}

int RtspServer::viewers() const
{
    int count = 0;
    RtspLibrary::Get().serverClientFilter(server_, CountClient, &count);
    return count;
}

void RtspServer::endStreams()
{
    // No new viewer meanwhile.
    DestroySource(listening_);
    // Nothing to wait for when nobody watches or no pipeline was ended.
    if (viewers() == 0 || CameraMediaFactory::EndEveryStream() == 0)
        return;
    // The viewers' requests (their TEARDOWN once the end came) are answered in this context.
    GSource* look = g_timeout_source_new(kEndingLookMs);
    g_source_set_callback(look, KeepLooking, nullptr, nullptr);
    g_source_attach(look, context_);
    const auto until = std::chrono::steady_clock::now() + kEnding;
    // Stops when every viewer has left or after 3 seconds, whichever comes first.
    while (viewers() > 0 && std::chrono::steady_clock::now() < until)
        g_main_context_iteration(context_, TRUE);
    DestroySource(look);
}

void RtspServer::letViewersGo()
{
    if (!listened_)
        return;
    listened_ = false;
    DestroySource(listening_);
    RtspLibrary::Get().serverClientFilter(server_, RemoveClient, nullptr);
    // The viewers' connections close and their pipelines stop in this context.
    const auto until = std::chrono::steady_clock::now() + kLettingGo;
    // Runs pending events without blocking until none is left or 5 seconds pass.
    while (std::chrono::steady_clock::now() < until && g_main_context_iteration(context_, FALSE)) {
    }
}

std::string RtspServer::url(const StreamPlan& plan) const
{
    const bool six = address_.find(':') != std::string::npos;
    return "rtsp://" + (six ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_) + plan.path();
}

}  // namespace kavelo
