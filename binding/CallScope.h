// What a call of the module holds while the library works. The module lets the interpreter lock go
// around every library call (Unlocked), so Python threads run while a frame is fetched or firmware
// is written; the library's own rules of one call at a time per camera object and one FX3 session
// at a time are kept here instead: a call on a camera takes that camera's lock, and a bridge
// upgrade the process's session lock (in that order), each waited for without the interpreter lock.
// Both locks are recursive, so a progress or log callback may call the module again on its thread.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>

#include "camera/KvCamera.h"

namespace kvpy {

// Runs `call` without the interpreter lock when this thread holds it (a call already inside
// Unlocked runs as it is), and returns its result.
template <class Call>
decltype(auto) Unlocked(Call&& call)
{
    if (!PyGILState_Check())
        return call();
    pybind11::gil_scoped_release released;
    return call();
}

class CallScope {
public:
    // `camera` may be null (the call is on no camera); `session` for the calls of the FX3 session.
    CallScope(const KvCamera* camera, bool session);
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    ~CallScope() = default;

private:
    static std::shared_ptr<std::recursive_mutex> CameraMutex(const KvCamera* camera);
    static void Take(std::unique_lock<std::recursive_mutex>& lock);

    std::shared_ptr<std::recursive_mutex> cameraMutex_;
    std::unique_lock<std::recursive_mutex> camera_;
    std::unique_lock<std::recursive_mutex> session_;
};

}  // namespace kvpy
