// The viewer's HTTP server (cpp-httplib, run as ViewHttp runs it): the page and its assets built
// into the program, the pictures, and a small JSON interface for the page: the cameras and their
// state, each camera's identity, controls and formats, the changes (POST only), a snapshot and the
// controls file, each on a route of ViewRoutes. Every request passes the ViewGate first; a POST's
// body is read after it, bounded as it comes.
//
// The page takes the pictures of all its cameras over one connection (/api/pictures: each picture
// a small binary head, the camera's index and the JPEG's length, then the JPEG), so that neither
// many cameras nor many tabs use up the few connections a browser opens to one server. A script
// may take one camera's as an MJPEG stream (/api/cameras/N/stream, multipart/x-mixed-replace).
//
// Bounds: the request heads as HeadDoor and HeadCheck bound them, a fixed number of workers and a
// bounded queue of requests waiting for one (ViewHttp), a bounded number of picture streams,
// request bodies of at most 1 MiB (in chunks too), and time limits on every read (2 s) and write
// (5 s), so that a client that stops reading is dropped and holds nothing.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "view/CameraFeed.h"
#include "view/ViewGate.h"
#include "view/ViewHttp.h"

namespace kavelo {

class ViewServer {
public:
    static constexpr int kMaxStreams = 16;
    static constexpr size_t kMaxBody = 1024 * 1024;

    // Takes `port` (0: one the system picks) on `address`. Throws CommandError (kExitFailed) when
    // the port cannot be had.
    ViewServer(const std::string& address, int port, const std::string& token);
    // Stops serving and joins the server's threads.
    ~ViewServer();
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    int port() const { return port_; }
    // Serves `feeds` (which outlive the server's run, as does `bell`, the one they ring) until stop().
    void start(std::vector<CameraFeed*> feeds, PictureBell& bell);
    void stop();

private:
    void route();
    httplib::Server::HandlerResponse admit(const httplib::Request& request, httplib::Response& response);
    CameraFeed* feedOf(const httplib::Request& request, httplib::Response& response) const;
    void page(const httplib::Request& request, httplib::Response& response) const;
    void cameras(httplib::Response& response) const;
    void info(CameraFeed& feed, httplib::Response& response) const;
    void controls(CameraFeed& feed, httplib::Response& response) const;
    void setControl(CameraFeed& feed, const std::string& body, httplib::Response& response) const;
    void resetControls(CameraFeed& feed, httplib::Response& response) const;
    void saveControls(CameraFeed& feed, httplib::Response& response) const;
    void loadControls(CameraFeed& feed, const std::string& body, httplib::Response& response) const;
    void setFormat(CameraFeed& feed, const std::string& body, httplib::Response& response) const;
    void stream(CameraFeed& feed, httplib::Response& response);
    void pictures(httplib::Response& response);
    bool takeStream(httplib::Response& response);
    void snapshot(CameraFeed& feed, const std::string& type, httplib::Response& response) const;

    ViewHttp server_;
    ViewGate gate_;
    int port_ = 0;
    std::vector<CameraFeed*> feeds_;
    PictureBell* bell_ = nullptr;
    std::atomic<int> streams_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace kavelo
