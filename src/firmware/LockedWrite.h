// Writes under the library's write locks (firmware/KvWriteLock.h).
#pragma once

#include <string>

#include "KvFirmwareApi.h"
#include "KvTypes.h"
#include "api/KvCameraChecks.h"
#include "camera/KvCamera.h"
#include "camera/KvKaveloCamera.h"
#include "firmware/GuardedCall.h"
#include "firmware/KvWriteLock.h"

// Runs `write` while this process holds the camera's write lock and returns its result; returns
// `refused` without writing when another process holds the lock or uses the camera (the refusal is logged under `who`).
template <class Write>
int WhileCameraLocked(const KvCamera& camera, const char* who, int refused, Write&& write)
{
    KvWriteLockRefusal refusal;
    const auto lock = KvWriteLock::ForCamera(camera.GetCameraInfo(), who, refusal);
    if (!lock)
        return refused;
    return write();
}

// The same with the whole machine's lock of one bridge kind, for the bridge upgrades: refused,
// they give KV_UPGRADE_WRITE_LOCKED.
template <class Write>
int WhileBridgesLocked(KvBridgeKind kind, const char* who, Write&& write)
{
    KvWriteLockRefusal refusal;
    const auto lock = KvWriteLock::ForBridges(kind, who, refusal);
    if (!lock)
        return KV_UPGRADE_WRITE_LOCKED;
    return write();
}

// Runs one write of the maker's camera under its write lock, for the public functions: -1 for a
// camera that is not the maker's or when anything escapes the write, `refused` when another
// process holds the lock.
template <class Write>
int LockedMakerWrite(const std::shared_ptr<KvCamera>& camera, const char* functionName, int refused, Write&& write)
{
    return Guarded(functionName, -1, [&] {
        auto maker = RequireMakerCamera(camera, functionName);
        if (!maker)
            return -1;
        return WhileCameraLocked(*maker, functionName, refused, [&] { return write(*maker); });
    });
}
