// The write locks from Python: the refusal record, the lock object (a context manager) and the
// functions that take a lock.
#include "WriteLock.h"

#include "BindingSupport.h"
#include "BindingTypes.h"

namespace kvpy {
namespace {

// Builds a lock object whether or not the lock was granted. The library call fills the refusal
// record through the reference. A refusal answers a null holder, which makes `held` false while
// the record is kept for Python to read.
template <class Take>
WriteLock TakeLock(Take&& take)
{
    KvWriteLockRefusal refusal;
    std::shared_ptr<void> holder = take(refusal);
    return WriteLock(std::move(holder), std::move(refusal));
}

WriteLock PyKvLockCameraForWrite(CameraRef camera)
{
    // TakeLock supplies the refusal record. The inner lambda runs the library call inside Unlocked
    // and passes its holder back out.
    return TakeLock([&](KvWriteLockRefusal& r) { return Unlocked([&] {
        return KvLockCameraForWrite(std::move(camera), r); });
    });
}

WriteLock PyKvLockBridgesForWrite(KvBridgeKind kind)
{
    return TakeLock([&](KvWriteLockRefusal& r) { return Unlocked([&] { return KvLockBridgesForWrite(kind, r); }); });
}

WriteLock PyKvLockBridgeForWrite(KvBridgeKind kind, const PathArg& location)
{
    // The location is converted to bytes before Unlocked runs the call. The inner lambda captures
    // that string by reference, and the string outlives the call.
    const std::string path = PathBytes(location);
    return TakeLock([&](KvWriteLockRefusal& r) { return Unlocked([&] {
        return KvLockBridgeForWrite(kind, path, r); });
    });
}

WriteLock PyKvLockI2CBoardForWrite(uint8_t bus, const PathArg& subdevPath)
{
    // As for the bridge location, the subdevice path is converted before Unlocked runs the call.
    const std::string path = PathBytes(subdevPath);
    return TakeLock([&](KvWriteLockRefusal& r) { return Unlocked([&] {
        return KvLockI2CBoardForWrite(bus, path, r); });
    });
}

py::tuple PyKvGetCameraWriter(CameraRef c) { return QueryCamera(&KvGetCameraWriter, std::move(c)); }

}  // namespace

void RegisterWriteLock(py::module_& m)
{
    using R = KvWriteLockRefusal;
    // `inUse` is read as stored. The three text fields pass through Text.
    py::class_<R>(m, "KvWriteLockRefusal")
        .def_readonly("inUse", &R::inUse)
        .def_property_readonly("holder", [](const R& r) { return Text(r.holder); })
        .def_property_readonly("problem", [](const R& r) { return Text(r.problem); })
        .def_property_readonly("node", [](const R& r) { return Text(r.node); });

    // `__enter__` answers the object itself, so `with ... as lock` binds the lock even when it was
    // refused; the block then runs and can test it.
    py::class_<WriteLock>(m, "KvWriteLock",
                          "A write lock: true while held. `with` lets it go at the block's end; a refused "
                          "lock is false, with `refusal` naming the holder, and enters the block too.")
        .def_property_readonly("held", &WriteLock::held)
        .def("__bool__", &WriteLock::held)
        .def_property_readonly("refusal", &WriteLock::refusal, py::return_value_policy::copy)
        .def("release", &WriteLock::release, "Let the lock go now")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](WriteLock& lock, const py::args&) {
            // Letting go of a refused or already released lock does nothing, because release only
            // resets a holder that may be null.
            lock.release();
            // Answering false lets any exception raised in the block propagate.
            return false;
        });
}

std::vector<FunctionEntry> LockFunctions()
{
    // Numbers 96 to 98, 111 and 121 fall in 79 to 200, defined after RegisterWriteLock.
    return {
        Bind(96, "KvLockCameraForWrite", "Take the camera's write lock", &PyKvLockCameraForWrite, "camera"),
        Bind(97, "KvLockBridgesForWrite", "Take the write lock of a USB bridge kind", &PyKvLockBridgesForWrite, "kind"),
        Bind(98, "KvLockI2CBoardForWrite", "Take the write lock of a board on an I2C bus", &PyKvLockI2CBoardForWrite,
             "bus", "subdevPath"),
        Bind(111, "KvGetCameraWriter", "Get the process writing the camera", &PyKvGetCameraWriter, "camera"),
        Bind(121, "KvLockBridgeForWrite", "Take the write lock of the USB bridge at a location",
             &PyKvLockBridgeForWrite, "kind", "location"),
    };
}

}  // namespace kvpy
