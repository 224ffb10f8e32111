// A write lock held from Python: what KvLockCameraForWrite, KvLockBridgesForWrite and
// KvLockI2CBoardForWrite hand back, as a context manager. A refused lock is an object too (false,
// with the refusal), so that a refusal stays a result to look at and never an exception.
#pragma once

#include <memory>
#include <utility>

#include "KaveloSDK.h"

namespace kvpy {

class WriteLock {
public:
    WriteLock(std::shared_ptr<void> holder, KvWriteLockRefusal refusal)
        : holder_(std::move(holder)), refusal_(std::move(refusal))
    {
    }

    // Whether the lock is held now: false once refused or released.
    bool held() const { return holder_ != nullptr; }
    const KvWriteLockRefusal& refusal() const { return refusal_; }
    // Lets the lock go (other copies of the library's holder, none here, would keep it); a second
    // release does nothing.
    void release() { holder_.reset(); }

private:
    std::shared_ptr<void> holder_;
    KvWriteLockRefusal refusal_;
};

}  // namespace kvpy
