// The viewer's HTTP server (cpp-httplib): the page and its assets built into the program, the
// cameras' pictures as MJPEG streams (multipart/x-mixed-replace), and a small JSON interface for
// the page: the cameras and their state, each camera's identity, controls and formats, the
// changes (POST only), a snapshot and the controls file. Every request passes the ViewGate first.
//
// Bounds: a fixed number of workers and a bounded queue of connections waiting for one
// (ConnectionQueue), a bounded number of picture streams, request bodies of at most 1 MiB, the
// library's own limits on the request line and headers (8 KiB: a longer one is refused once a
// read of 2 s runs out), and time limits on every read (2 s) and write (5 s), so that a client
// that stops reading is dropped and holds nothing.
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "view/CameraFeed.h"
#include "view/ViewGate.h"

namespace kavelo {

class ViewServer {
public:
    static constexpr size_t kWorkers = 24;
    static constexpr size_t kWaiting = 64;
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
    // Serves `feeds` (which outlive the server's run) until stop().
    void start(std::vector<CameraFeed*> feeds);
    void stop();

private:
    void route();
    httplib::Server::HandlerResponse admit(const httplib::Request& request, httplib::Response& response);
    CameraFeed* feedOf(const httplib::Request& request, httplib::Response& response) const;
    void page(const httplib::Request& request, httplib::Response& response) const;
    void cameras(httplib::Response& response) const;
    void info(CameraFeed& feed, httplib::Response& response) const;
    void controls(CameraFeed& feed, httplib::Response& response) const;
    void setControl(CameraFeed& feed, const httplib::Request& request, httplib::Response& response) const;
    void resetControls(CameraFeed& feed, httplib::Response& response) const;
    void saveControls(CameraFeed& feed, httplib::Response& response) const;
    void loadControls(CameraFeed& feed, const httplib::Request& request, httplib::Response& response) const;
    void setFormat(CameraFeed& feed, const httplib::Request& request, httplib::Response& response) const;
    void stream(CameraFeed& feed, httplib::Response& response);
    void snapshot(CameraFeed& feed, const std::string& type, httplib::Response& response) const;

    httplib::Server server_;
    ViewGate gate_;
    std::string token_;
    int port_ = 0;
    std::vector<CameraFeed*> feeds_;
    std::atomic<int> streams_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace kavelo
