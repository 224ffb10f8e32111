// gst-rtsp-server serving cameras on one address and port, each at the path of its StreamPlan,
// on a main loop of its own in the calling thread.
#pragma once

#include <string>

#include "stream/StreamPlan.h"

typedef struct _GstRTSPServer GstRTSPServer;
typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace kavelo {

class RtspServer {
public:
    RtspServer(const std::string& address, int port);
    ~RtspServer();
    RtspServer(const RtspServer&) = delete;
    RtspServer& operator=(const RtspServer&) = delete;

    // Serves `plan` at its path, in place of what was served there; from any thread.
    void mount(StreamPlan plan);
    // Serves nothing at the path of `plan` any more (a viewer that comes is answered 404 Not
    // Found); its viewers stay until their pipeline ends. From any thread.
    void unmount(const StreamPlan& plan);
    // Binds the address and listens (viewers are answered once serveUntilInterrupted runs, at the
    // paths mounted by then); the port bound (the one the system chose for port 0). Throws
    // CommandError (kExitFailed) saying why it cannot, e.g. the port in use.
    int listen();
    // Answers viewers until SIGINT or SIGTERM (Signals::Interrupted), then ends every stream
    // (each viewer gets its end, and leaves) and lets every viewer still there go.
    void serveUntilInterrupted();
    // "rtsp://127.0.0.1:8554/camera/0" ("[::1]" for an IPv6 address).
    std::string url(const StreamPlan& plan) const;

private:
    // Refuses new viewers, ends the streams watched and answers the viewers as they leave, for a
    // while at most.
    void endStreams();
    void letViewersGo();
    int viewers() const;

    std::string address_;
    int port_;
    GMainContext* context_ = nullptr;
    GstRTSPServer* server_ = nullptr;
    GSource* listening_ = nullptr;
    bool listened_ = false;  // viewers may be there to let go
    GSource* sessionWatch_ = nullptr;
};

}  // namespace kavelo
