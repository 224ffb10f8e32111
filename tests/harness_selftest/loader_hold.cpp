// A library whose constructor keeps the dynamic loader busy: while a thread's dlopen() of it runs
// the constructor, that thread holds the loader's lock, as it does while GStreamer loads a plugin.
// The constructor finds a std::atomic<int> at the address in KVTEST_LOADER_HOLD_STATE, sets it to 1, and
// returns once the test sets it to 2 (or after ten seconds, so that a failing test ends).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace {

__attribute__((constructor)) void holdTheLoader()
{
    const char* address = std::getenv("KVTEST_LOADER_HOLD_STATE");
    if (address == nullptr) {
        return;
    }
    auto* state = reinterpret_cast<std::atomic<int>*>(std::strtoull(address, nullptr, 10));
    state->store(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (state->load() != 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace
