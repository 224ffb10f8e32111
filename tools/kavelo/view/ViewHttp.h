// cpp-httplib's server as the viewer runs it. Its thread accepts and hands each connection to the
// HeadDoor at once (an accepted connection is never read on that thread); a request whose head came
// whole and passed HeadCheck goes to a worker of a WorkerPool, which lets cpp-httplib read it
// from what the door read (ViewStream), route it and answer it. One request per connection: every
// answer closes it, so a refusal or a finished answer holds nothing.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "view/HeadDoor.h"
#include "view/WorkerPool.h"

namespace kavelo {

class ViewHttp : public httplib::Server {
public:
    static constexpr size_t kWorkers = 24;
    static constexpr size_t kWaiting = 64;
    static constexpr int kBacklog = 1024;
    static constexpr std::chrono::milliseconds kReadTimeout{2000};
    // For the whole of a request's body, once its head came (1 MiB at 100 KiB/s).
    static constexpr std::chrono::seconds kBodyTime{10};
    static constexpr std::chrono::milliseconds kWriteTimeout{5000};

    explicit ViewHttp(size_t maxBody);
    ~ViewHttp() override;
    ViewHttp(const ViewHttp&) = delete;
    ViewHttp& operator=(const ViewHttp&) = delete;

    // Once bound: the queue of connections the system completes before the server accepts them
    // made long (the library's is 5), so that a burst of clients, or a moment the accepting thread
    // waits for the processor, costs no connection the second a dropped one waits to try again.
    void widenBacklog();
    // Stops accepting, then ends the door and the workers (a picture stream ends when its
    // provider sees the stop).
    void halt();

private:
    bool process_and_close_socket(socket_t sock) override;
    void serve(int fd, std::string& bytes);

    WorkerPool pool_;
    HeadDoor door_;
};

}  // namespace kavelo
