/*
 * Raise first calls the raiser stored by RaiseWith, if any. If that raiser returns, Raise throws a
 * SelectError. The atomic lets any thread read the raiser without a lock.
 */
#include "SelectError.h"

#include <atomic>

namespace kavelo {

namespace {

std::atomic<SelectError::Raiser> raiser{nullptr};

}  // namespace

void SelectError::Raise(Kind kind, const std::string& message)
{
    if (const Raiser own = raiser.load(std::memory_order_acquire))
        own(kind, message);
    throw SelectError(kind, message);
}

bool SelectError::RaiseWith(Raiser own)
{
    raiser.store(own, std::memory_order_release);
    return true;
}

}  // namespace kavelo
