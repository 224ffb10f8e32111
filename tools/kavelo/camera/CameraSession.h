// An open camera: KvOpen on construction, KvClose when it goes.
#pragma once

#include <memory>

#include "CameraCatalog.h"

namespace kavelo {

class CameraSession {
public:
    // Throws CommandError (kExitFailed) when the camera cannot be opened, naming the writer when
    // another program is writing it.
    explicit CameraSession(CameraEntry entry);
    ~CameraSession();
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    // Closes the camera now (one that went away), keeping what is known of it; the destructor
    // then closes nothing.
    void close();

    const CameraEntry& entry() const { return entry_; }
    const std::shared_ptr<KvCamera>& camera() const { return entry_.camera; }

private:
    CameraEntry entry_;
    bool open_ = true;
};

}  // namespace kavelo
