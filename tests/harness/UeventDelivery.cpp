#include "harness/UeventDelivery.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

namespace kvtest {

namespace {

using Connect = int (*)(int, const sockaddr*, socklen_t);
using SendMessage = ssize_t (*)(int, const msghdr*, int);

template <class Function>
Function nextDefinitionOf(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Looked up before main(), not on a first call of some thread.
const Connect gNextConnect = nextDefinitionOf<Connect>("connect");
const SendMessage gNextSendMessage = nextDefinitionOf<SendMessage>("sendmsg");

thread_local int tDeliveryDepth = 0;
// Sockets of this thread's deliveries whose listener's socket had gone when they connected.
thread_local std::vector<int> tNoListener;
std::atomic<unsigned> gListenersGone{0};
std::mutex gHookMutex;
std::function<void(UeventDelivery::Step, const std::string&)> gBeforeStep;

std::string PathOf(const sockaddr_un& address, socklen_t length)
{
    if (address.sun_family != AF_UNIX || length <= offsetof(sockaddr_un, sun_path))
        return {};
    const size_t most = std::min<size_t>(length - offsetof(sockaddr_un, sun_path), sizeof(address.sun_path));
    return std::string(address.sun_path, ::strnlen(address.sun_path, most));
}

// A listener's socket as umockdev's preload names it: "<test bed>/event<descriptor>".
bool IsListener(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash != std::string::npos && path.compare(slash + 1, 5, "event") == 0;
}

std::string PeerPath(int fd)
{
    sockaddr_un peer{};
    socklen_t length = sizeof(peer);
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 ? PathOf(peer, length) : std::string();
}

void BeforeStep(UeventDelivery::Step step, const std::string& listener)
{
    const std::lock_guard<std::mutex> lock(gHookMutex);
    if (gBeforeStep)
        gBeforeStep(step, listener);
}

ssize_t Dropped(const msghdr* message)
{
    ++gListenersGone;
    size_t bytes = 0;
    for (size_t i = 0; message != nullptr && i < message->msg_iovlen; ++i)
        bytes += message->msg_iov[i].iov_len;
    return static_cast<ssize_t>(bytes);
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

void UeventDelivery::setBeforeStep(std::function<void(Step step, const std::string& listener)> hook)
{
    const std::lock_guard<std::mutex> lock(gHookMutex);
    gBeforeStep = std::move(hook);
}

unsigned UeventDelivery::listenersGone()
{
    return gListenersGone.load();
}

}  // namespace kvtest

// In front of umockdev's preload, a sanitizer's and the C library's (the next definitions), in this
// program and the libraries it loads; only a delivery inside a Scope is treated apart.
extern "C" int connect(int fd, const sockaddr* address, socklen_t length)
{
    using namespace kvtest;
    const Connect next = gNextConnect != nullptr ? gNextConnect : nextDefinitionOf<Connect>("connect");
    if (tDeliveryDepth == 0 || address == nullptr || address->sa_family != AF_UNIX)
        return next(fd, address, length);
    sockaddr_un listener{};
    std::memcpy(&listener, address, std::min<size_t>(length, sizeof(listener)));
    const std::string path = PathOf(listener, length);
    if (!IsListener(path))
        return next(fd, address, length);
    BeforeStep(UeventDelivery::Step::kConnect, path);
    const int result = next(fd, address, length);
    if (result != 0 && errno == ENOENT) {
        // The listener closed its socket after umockdev found it, and another program announcing
        // removed its file: the event is nobody's; the send that follows drops it.
        tNoListener.push_back(fd);
        return 0;
    }
    return result;
}

extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags)
{
    using namespace kvtest;
    const SendMessage next = gNextSendMessage != nullptr ? gNextSendMessage : nextDefinitionOf<SendMessage>("sendmsg");
    if (tDeliveryDepth == 0)
        return next(fd, message, flags);
    const auto unconnected = std::find(tNoListener.begin(), tNoListener.end(), fd);
    if (unconnected != tNoListener.end()) {
        tNoListener.erase(unconnected);
        return Dropped(message);
    }
    // (A listener's socket that has gone may no longer show its name.)
    const std::string listener = PeerPath(fd);
    if (!listener.empty() && !IsListener(listener))
        return next(fd, message, flags);
    BeforeStep(UeventDelivery::Step::kSend, listener);
    const ssize_t sent = next(fd, message, flags);
    if (sent < 0 && errno == ECONNREFUSED)
        return Dropped(message);  // the listener closed its socket after umockdev connected to it
    return sent;
}
