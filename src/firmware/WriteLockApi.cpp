// The write locks of the public interface, and the section writes with progress.
#include <exception>
#include <utility>

#include "KvFirmwareApi.h"
#include "KvSensorApi.h"
#include "api/KvCameraChecks.h"
#include "camera/KvKaveloCamera.h"
#include "firmware/GuardedCall.h"
#include "firmware/LockedWrite.h"
#include "firmware/KvWriteLock.h"
#include "foundation/KvLogger.h"
#include "foundation/KvPublicCall.h"

namespace {

// Runs a take; whatever escapes it becomes a logged refusal.
template <class Body>
std::shared_ptr<void> GuardedTake(const char* functionName, KvWriteLockRefusal& refusal, Body&& body)
{
    // Set only after body returns, so it stays false only when the take did not finish inside
    // Guarded.
    bool ended = false;
    auto lock = Guarded(functionName, std::shared_ptr<void>(), [&] {
        auto taken = body();
        ended = true;
        return taken;
    });
    // A take that did not finish may have filled refusal part-way, so it is reset and the caller
    // gets an empty refusal alongside the lock Guarded returned.
    if (!ended)
        refusal = KvWriteLockRefusal();
    return lock;
}

}  // namespace

std::shared_ptr<void> KvLockCameraForWrite(std::shared_ptr<KvCamera> camera, KvWriteLockRefusal& refusal)
{
    // The public call spans the whole function, so the early null-camera return also goes through
    // call.Result.
    KvPublicCall call;
    // Reset on entry, so a refusal left in the caller's variable from an earlier attempt does not
    // read as this call's.
    refusal = KvWriteLockRefusal();
    // A null camera is logged and gets a null lock before any lock is looked at.
    if (!camera) {
        LogInvalidCamera("KvLockCameraForWrite");
        return call.Result(nullptr);
    }
    return call.Result(GuardedTake("KvLockCameraForWrite", refusal, [&] {
        // ForCamera gets the camera's info and, with Report::ToCaller, the refusal to fill, whose
        // holder the string overload passes on.
        return KvWriteLock::ForCamera(camera->GetCameraInfo(), "KvLockCameraForWrite", refusal,
                                      KvWriteLock::Report::ToCaller);
    }));
}

// This form reports only refusal.holder, and an empty holder means none was reported. It runs the
// refusal form, whose own KvPublicCall then sits inside this one.
std::shared_ptr<void> KvLockCameraForWrite(std::shared_ptr<KvCamera> camera, std::string& holder)
{
    KvPublicCall call;
    KvWriteLockRefusal refusal;
    auto lock = KvLockCameraForWrite(std::move(camera), refusal);
    holder = refusal.holder;
    return call.Result(lock);
}

std::shared_ptr<void> KvLockBridgesForWrite(KvBridgeKind kind, KvWriteLockRefusal& refusal)
{
    KvPublicCall call;
    refusal = KvWriteLockRefusal();
    // Only FX3 and FX20 are accepted. Any other value, say a kind cast from 5, is logged with its
    // number and gets a null lock before ForBridges runs.
    if (kind != KvBridgeKind::FX3 && kind != KvBridgeKind::FX20) {
        KvLogger::error("[{}][{}] Unknown bridge kind {}", "KvLockBridgesForWrite", __LINE__, static_cast<int>(kind));
        return call.Result(nullptr);
    }
    return call.Result(GuardedTake("KvLockBridgesForWrite", refusal, [&] {
        return KvWriteLock::ForBridges(kind, "KvLockBridgesForWrite", refusal, KvWriteLock::Report::ToCaller);
    }));
}

std::shared_ptr<void> KvLockBridgesForWrite(KvBridgeKind kind, std::string& holder)
{
    KvPublicCall call;
    KvWriteLockRefusal refusal;
    auto lock = KvLockBridgesForWrite(kind, refusal);
    holder = refusal.holder;
    return call.Result(lock);
}

// Locks one bridge named by its USB location text. The kind is checked as in KvLockBridgesForWrite
// before UsbNodeOf converts the location.
std::shared_ptr<void> KvLockBridgeForWrite(KvBridgeKind kind, const std::string& location, KvWriteLockRefusal& refusal)
{
    KvPublicCall call;
    refusal = KvWriteLockRefusal();
    if (kind != KvBridgeKind::FX3 && kind != KvBridgeKind::FX20) {
        KvLogger::error("[{}][{}] Unknown bridge kind {}", "KvLockBridgeForWrite", __LINE__, static_cast<int>(kind));
        return call.Result(nullptr);
    }
    return call.Result(GuardedTake("KvLockBridgeForWrite", refusal, [&] {
        return KvWriteLock::ForBridgeAt(kind, KvWriteLock::UsbNodeOf(location), "KvLockBridgeForWrite", refusal,
                                        KvWriteLock::Report::ToCaller);
    }));
}

std::shared_ptr<void> KvLockI2CBoardForWrite(uint8_t bus, const std::string& subdevPath, KvWriteLockRefusal& refusal)
{
    // Unlike the other locks, bus and subdevPath are not checked here; both go on to ForI2CBus as
    // given.
    KvPublicCall call;
    refusal = KvWriteLockRefusal();
    // The board's MCU is reached over the bus, which a discovered camera on it locks too; its boot
    // loader is entered through the sub-device, which no other program may hold meanwhile.
    return call.Result(GuardedTake("KvLockI2CBoardForWrite", refusal, [&] {
        return KvWriteLock::ForI2CBus(bus, subdevPath, "KvLockI2CBoardForWrite", refusal,
                                      KvWriteLock::Report::ToCaller);
    }));
}

std::shared_ptr<void> KvLockI2CBoardForWrite(uint8_t bus, const std::string& subdevPath, std::string& holder)
{
    KvPublicCall call;
    KvWriteLockRefusal refusal;
    auto lock = KvLockI2CBoardForWrite(bus, subdevPath, refusal);
    holder = refusal.holder;
    return call.Result(lock);
}

int KvGetCameraWriter(std::shared_ptr<KvCamera> camera, std::string& writer)
{
    KvPublicCall call;
    // Cleared before the null check, so a -1 for a null camera leaves nothing of the caller's text
    // behind.
    writer.clear();
    if (!camera)
        return call.Result(-1);
    // A failure is -1, never 0: 0 would tell the caller that nobody writes the camera.
    return call.Result(Guarded("KvGetCameraWriter", -1, [&] {
        writer = KvWriteLock::WriterOf(camera->GetCameraInfo());
        // Gives 1 and the name when WriterOf reports a writer, and 0 with an empty name when it
        // reports none.
        return writer.empty() ? 0 : 1;
    }));
}

// Each progress write below goes through LockedMakerWrite with its own name and -1 as the failure
// result. Only the lambda, given the KvKaveloCamera, calls the section write.
int KvFlashProductInfoWithProgress(std::shared_ptr<KvCamera> camera, const std::string& path,
                                   std::function<void(int)> progress)
{
    KvPublicCall call;
    return call.Result(LockedMakerWrite(camera, "KvFlashProductInfoWithProgress", -1, [&](KvKaveloCamera& maker) {
        return maker.FlashProductInfoWithProgress(path, progress);
    }));
}

int KvFlashEraseAllUnsecureWithProgress(std::shared_ptr<KvCamera> camera, std::function<void(int)> progress)
{
    KvPublicCall call;
    return call.Result(LockedMakerWrite(camera, "KvFlashEraseAllUnsecureWithProgress", -1, [&](KvKaveloCamera& maker) {
        return maker.FlashEraseAllUnsecureWithProgress(progress);
    }));
}

int KvWriteIntrinsicsFromBinaryWithProgress(std::shared_ptr<KvCamera> camera, const std::string& path,
                                            std::function<void(int)> progress)
{
    KvPublicCall call;
    return call.Result(LockedMakerWrite(camera, "KvWriteIntrinsicsFromBinaryWithProgress", -1, [&](KvKaveloCamera& maker) {
        return maker.WriteIntrinsicsFromBinaryWithProgress(path, progress);
    }));
}

// The intrinsics are taken by value, and the lambda captures that copy by reference.
int KvWriteIntrinsicsWithProgress(std::shared_ptr<KvCamera> camera, KvIntrinsics intrinsics,
                                  std::function<void(int)> progress)
{
    KvPublicCall call;
    return call.Result(LockedMakerWrite(camera, "KvWriteIntrinsicsWithProgress", -1, [&](KvKaveloCamera& maker) {
        return maker.WriteIntrinsicsWithProgress(intrinsics, progress);
    }));
}
