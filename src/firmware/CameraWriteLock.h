// A camera write under the camera's write lock (firmware/KvWriteLock.h).
#pragma once

#include <string>

#include "camera/KvCamera.h"
#include "firmware/KvWriteLock.h"

// Runs `write` while this process holds the camera's write lock and returns its result; returns
// `refused` without writing when another process holds the lock (the refusal is logged under `who`).
template <class Write>
int WhileCameraLocked(const KvCamera& camera, const char* who, int refused, Write&& write)
{
    std::string holder;
    const auto lock = KvWriteLock::ForCamera(camera.GetCameraInfo(), who, holder);
    if (!lock)
        return refused;
    return write();
}
