#include "harness/UeventDelivery.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>

namespace kvtest {

namespace {

using SendMessage = ssize_t (*)(int, const msghdr*, int);

SendMessage nextSendMessage()
{
    return reinterpret_cast<SendMessage>(::dlsym(RTLD_NEXT, "sendmsg"));
}

// Looked up before main(), not on a first send of some thread.
const SendMessage gNextSendMessage = nextSendMessage();

thread_local int tDeliveryDepth = 0;
std::atomic<unsigned> gListenersGone{0};
std::mutex gHookMutex;
std::function<void(const std::string&)> gBeforeSend;

std::string PeerPath(int fd)
{
    sockaddr_un peer{};
    socklen_t length = sizeof(peer);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sun_family != AF_UNIX ||
        length <= offsetof(sockaddr_un, sun_path))
        return {};
    return std::string(peer.sun_path, ::strnlen(peer.sun_path, length - offsetof(sockaddr_un, sun_path)));
}

size_t MessageBytes(const msghdr* message)
{
    size_t bytes = 0;
    for (size_t i = 0; message != nullptr && i < message->msg_iovlen; ++i)
        bytes += message->msg_iov[i].iov_len;
    return bytes;
}

}  // namespace

UeventDelivery::Scope::Scope()
{
    ++tDeliveryDepth;
}

UeventDelivery::Scope::~Scope()
{
    --tDeliveryDepth;
}

void UeventDelivery::setBeforeSend(std::function<void(const std::string& listener)> hook)
{
    const std::lock_guard<std::mutex> lock(gHookMutex);
    gBeforeSend = std::move(hook);
}

unsigned UeventDelivery::listenersGone()
{
    return gListenersGone.load();
}

}  // namespace kvtest

// In front of the C library's (and a sanitizer's, the next definition), in this program and the
// libraries it loads; only a uevent inside a delivery scope is treated apart.
extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags)
{
    using namespace kvtest;
    const SendMessage next = gNextSendMessage != nullptr ? gNextSendMessage : nextSendMessage();
    if (tDeliveryDepth == 0)
        return next(fd, message, flags);
    {
        const std::lock_guard<std::mutex> lock(gHookMutex);
        if (gBeforeSend)
            gBeforeSend(PeerPath(fd));
    }
    const ssize_t sent = next(fd, message, flags);
    if (sent < 0 && errno == ECONNREFUSED) {
        // The listener closed its socket after umockdev connected to it: the event is nobody's.
        ++gListenersGone;
        return static_cast<ssize_t>(MessageBytes(message));
    }
    return sent;
}
