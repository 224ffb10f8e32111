#include "view/ViewHttp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "view/ViewStream.h"

namespace kavelo {

namespace {

// Runs each connection's job on the thread that accepted it: the job only hands the connection
// to the door, which never waits for the client.
class AtOnce : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> job) override { job(); }
    void shutdown() override {}
};

}  // namespace

ViewHttp::ViewHttp(size_t maxBody)
    : pool_(kWorkers, kWaiting),
      door_(maxBody, [this](int fd, std::string& bytes) {
          auto held = std::make_shared<std::string>(std::move(bytes));
          if (pool_.offer([this, fd, held] { serve(fd, *held); }))
              return true;
          bytes = std::move(*held);
          return false;
      })
{
    new_task_queue = [] { return new AtOnce(); };
    set_payload_max_length(maxBody);
    set_keep_alive_max_count(1);
}

ViewHttp::~ViewHttp()
{
    halt();
}

void ViewHttp::widenBacklog()
{
    // listen() again on a listening socket sets its backlog anew.
    ::listen(svr_sock_, kBacklog);
}

void ViewHttp::halt()
{
    stop();
    door_.stop();
    pool_.stop();
}

bool ViewHttp::process_and_close_socket(socket_t sock)
{
    door_.take(sock);
    return true;
}

void ViewHttp::serve(int fd, std::string& bytes)
{
    {
        ViewStream stream(fd, std::move(bytes), kReadTimeout, std::chrono::steady_clock::now() + kBodyTime, kWriteTimeout);
        bool closed = false;
        process_request(stream, true, closed, nullptr);
    }
    ::shutdown(fd, SHUT_WR);
    // Closed by the door once the client has it all: a client still sending (a body refused
    // before it was read) would otherwise get a reset in place of the answer.
    door_.drain(fd);
}

}  // namespace kavelo
