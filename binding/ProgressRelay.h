// Hands a caller's progress callback to the library without letting an exception of the callback
// cross the library: the first exception is kept, the callback is not called again, and the
// exception is raised again once the library call has returned.
#pragma once

#include <exception>
#include <functional>
#include <utility>

namespace kvpy {

class ProgressRelay {
public:
    explicit ProgressRelay(std::function<void(int)> target) : target_(std::move(target)) {}
    ProgressRelay(const ProgressRelay&) = delete;
    ProgressRelay& operator=(const ProgressRelay&) = delete;

    // The callback to give the library: empty when the caller gave none, so that the library
    // skips it. Valid while the relay lives.
    std::function<void(int)> callback()
    {
        if (!target_)
            return {};
        return [this](int percent) { forward(percent); };
    }

    // Raises the exception the callback raised, if any.
    void rethrowIfFailed() const
    {
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    void forward(int percent) noexcept
    {
        if (error_)
            return;
        try {
            target_(percent);
        } catch (...) {
            error_ = std::current_exception();
        }
    }

    std::function<void(int)> target_;
    std::exception_ptr error_;
};

// Runs `call` with the relay's callback and returns its result, or raises the callback's exception.
template <class Call>
auto WithProgress(std::function<void(int)> progress, Call&& call)
{
    ProgressRelay relay(std::move(progress));
    auto result = call(relay.callback());
    relay.rethrowIfFailed();
    return result;
}

}  // namespace kvpy
