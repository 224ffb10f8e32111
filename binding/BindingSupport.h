// What every part of the Python module shares: the argument conversions of the library's types
// (records and enumerations refuse None, a text list is the bound KvStringList), the entries of the
// per-family function tables, and the adapters that turn reference results into tuples.
// Include it first in every source of the module, before any other pybind11 header.
#pragma once

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl_bind.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "KaveloSDK.h"
#include "kavelo-base/KvBaseFiles.h"
#include "CallScope.h"
#include "NoneRefusingCaster.h"
#include "ProgressRelay.h"
#include "camera/KvCamera.h"

namespace kvpy {

// One text of a KvStringList: the bytes as the library or the caller gave them. It reads back as a
// str in which bytes that are no UTF-8 are U+FFFD, so reading an element never raises.
struct ListedText {
    std::string bytes;
    bool operator==(const ListedText& other) const { return bytes == other.bytes; }
};

// A library text as str. The library's texts come from devices, files and the caller; bytes that
// are no UTF-8 become U+FFFD, so that reading a text never raises.
inline pybind11::str Text(std::string_view text)
{
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<pybind11::ssize_t>(text.size()), "replace");
    if (!decoded)
        throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::str>(decoded);
}

// The text as the list's repr shows it (UTF-8, U+FFFD for bytes that are none).
inline std::ostream& operator<<(std::ostream& out, const ListedText& text)
{
    return out << Text(text.bytes).cast<std::string>();
}

// A path argument as it was given: a str, bytes, bytearray or os.PathLike object. The library
// receives its bytes (PathBytes); the given object is what a result that repeats the path holds.
struct PathArg {
    pybind11::object given;
};

// An image's bytes as a caller holds them: bytes, bytearray, memoryview or a contiguous array of
// one-byte items (a uint8 numpy array), copied once when the call starts, so that the bytes the
// library judges are the bytes it writes even if the caller's object changes meanwhile.
struct ImageArg {
    std::vector<uint8_t> bytes;
};

}  // namespace kvpy

// The list of texts crosses as the module's KvStringList, never as a copied Python list.
PYBIND11_MAKE_OPAQUE(std::vector<kvpy::ListedText>)

namespace pybind11 {
namespace detail {

// A list element takes a str (as UTF-8) or the bytes of a bytes object, and reads back as str.
template <>
class type_caster<kvpy::ListedText> {
public:
    PYBIND11_TYPE_CASTER(kvpy::ListedText, const_name("str"));

    bool load(handle src, bool convert)
    {
        make_caster<std::string> text;
        if (!text.load(src, convert))
            return false;
        value.bytes = cast_op<std::string&&>(std::move(text));
        return true;
    }

    static handle cast(const kvpy::ListedText& text, return_value_policy, handle)
    {
        return kvpy::Text(text.bytes).release();
    }
};

// A path argument takes what Python's open() takes: str, bytes, bytearray or an os.PathLike
// object; anything else matches no function.
template <>
class type_caster<kvpy::PathArg> {
public:
    PYBIND11_TYPE_CASTER(kvpy::PathArg, const_name("Union[str, bytes, os.PathLike]"));

    bool load(handle src, bool)
    {
        if (!PyByteArray_Check(src.ptr())) {
            PyObject* path = PyOS_FSPath(src.ptr());
            if (!path) {
                PyErr_Clear();
                return false;
            }
            Py_DECREF(path);
        }
        value.given = reinterpret_borrow<object>(src);
        return true;
    }

    static handle cast(const kvpy::PathArg& path, return_value_policy, handle)
    {
        return path.given.inc_ref();
    }
};

// An image argument takes any object with a contiguous buffer of one-byte items; a str, a list or
// an array of wider items matches no function.
template <>
class type_caster<kvpy::ImageArg> {
public:
    PYBIND11_TYPE_CASTER(kvpy::ImageArg, const_name("Union[bytes, bytearray, memoryview, numpy.ndarray]"));

    bool load(handle src, bool)
    {
        if (PyUnicode_Check(src.ptr()) || !PyObject_CheckBuffer(src.ptr()))
            return false;
        Py_buffer view;
        if (PyObject_GetBuffer(src.ptr(), &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
            PyErr_Clear();
            return false;
        }
        const bool oneByteItems = view.itemsize == 1;
        if (oneByteItems) {
            const auto* first = static_cast<const uint8_t*>(view.buf);
            value.bytes.assign(first, first + view.len);
        }
        PyBuffer_Release(&view);
        return oneByteItems;
    }

    static handle cast(const kvpy::ImageArg& image, return_value_policy, handle)
    {
        return bytes(reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size()).release();
    }
};

#define KVPY_REFUSE_NONE(Type) \
    template <>                \
    class type_caster<Type> : public NoneRefusingCaster<Type> {}

KVPY_REFUSE_NONE(KvFormat);
KVPY_REFUSE_NONE(KvIntrinsics);
KVPY_REFUSE_NONE(KV_LOG_LEVEL);
KVPY_REFUSE_NONE(KV_CONSOLE_LOG);
KVPY_REFUSE_NONE(KV_CAMERA_PRODUCT_TYPE);
KVPY_REFUSE_NONE(KV_CAPTURE_RESULT);
KVPY_REFUSE_NONE(KV_TIMESTAMP_SOURCE);
KVPY_REFUSE_NONE(KV_CAMERA_INTERFACE_TYPE);
KVPY_REFUSE_NONE(KV_USB_DEVICE_SPEED);
KVPY_REFUSE_NONE(KV_IMAGE_FORMAT);
KVPY_REFUSE_NONE(KV_UVC_IMAGE_PROPERTIES);
KVPY_REFUSE_NONE(KV_ISP_IMAGE_PROPERTIES);
KVPY_REFUSE_NONE(KV_FLASH_MODE);
KVPY_REFUSE_NONE(KV_OSP_PROFILE_FLAG);
KVPY_REFUSE_NONE(KV_FX3_FW_TARGET);
KVPY_REFUSE_NONE(KV_SENSOR_MODE);
KVPY_REFUSE_NONE(KV_UPGRADE_RESULT);
KVPY_REFUSE_NONE(KV_IMU_MODE);
KVPY_REFUSE_NONE(KV_IMU_SELF_TEST_MODE);
KVPY_REFUSE_NONE(KV_MCU_TYPE);
KVPY_REFUSE_NONE(KvMcuState);
KVPY_REFUSE_NONE(KvCypressDeviceType);
KVPY_REFUSE_NONE(KV_DISTORTION_MODEL);
KVPY_REFUSE_NONE(KvBridgeKind);

#undef KVPY_REFUSE_NONE

}  // namespace detail
}  // namespace pybind11

namespace kvpy {

namespace py = pybind11;

using CameraRef = std::shared_ptr<KvCamera>;
using Progress = std::function<void(int)>;

// One module function: its place in the registration order, its name, its docstring and how to
// add it to the module.
struct FunctionEntry {
    int order;
    const char* name;
    const char* doc;
    std::function<void(py::module_&, const FunctionEntry&)> define;
};

// A parameter's keyword name: a name, or a name with its default (py::arg("mode") = 0666).
inline py::arg KeywordOf(const char* name) { return py::arg(name); }
inline py::arg_v KeywordOf(py::arg_v named) { return named; }

// A parameter as a text signature names it: the name, with its default.
inline std::string KeywordText(const char* name) { return name; }
inline std::string KeywordText(const py::arg_v& named)
{
    return std::string(named.name) + "=" + py::repr(named.value).cast<std::string>();
}

// The docstring of a module function: a text signature (which inspect.signature and help() read,
// with the keyword names), the signature with its types as `typed` shows it, the entry's summary,
// and what the header says of the library function of that name.
std::string Docstring(const FunctionEntry& entry, const py::cpp_function& typed,
                      const std::vector<std::string>& parameters);

// The calls of the FX3 session, which run one at a time in the process.
bool IsSessionCall(const char* name);

// The camera a call acts on: its first argument when that is a camera, else none.
template <class First, class... Rest>
const KvCamera* CameraOf(const First& first, const Rest&...)
{
    if constexpr (std::is_same_v<std::decay_t<First>, CameraRef>)
        return first.get();
    else
        return nullptr;
}
inline const KvCamera* CameraOf() { return nullptr; }

// Whether a call holds its camera's lock (Bind) or not (BindFetch).
enum class CameraLock { kHeld, kNone };

template <CameraLock Lock, class R, class... A, class... Names>
FunctionEntry BindWith(int order, const char* name, const char* doc, R (*function)(A...), Names... names)
{
    static_assert(sizeof...(Names) == sizeof...(A), "every parameter has its keyword name");
    const bool session = IsSessionCall(name);
    auto call = [function, session](A... args) -> R {
        const CallScope scope(Lock == CameraLock::kHeld ? CameraOf(args...) : nullptr, session);
        return function(std::forward<A>(args)...);
    };
    return {order, name, doc, [call, names...](py::module_& m, const FunctionEntry& e) {
                const py::cpp_function typed(call, py::name(e.name), KeywordOf(names)...);
                const std::string text = Docstring(e, typed, {KeywordText(names)...});
                py::options options;
                options.disable_function_signatures();
                m.def(e.name, call, text.c_str(), KeywordOf(names)...);
            }};
}

// An entry for a callable (a library function bound through Released, or an adapter that lets the
// interpreter lock go around its library calls with Unlocked), with one keyword name for each of
// its parameters. The call holds its camera's lock (and the FX3 session's) throughout.
template <class R, class... A, class... Names>
FunctionEntry Bind(int order, const char* name, const char* doc, R (*function)(A...), Names... names)
{
    return BindWith<CameraLock::kHeld>(order, name, doc, function, names...);
}

// As Bind for a frame fetch, which takes no camera lock: the library lets a stop, a new format or
// a close from another thread end a waiting fetch, and those calls must not wait behind it.
template <class R, class... A, class... Names>
FunctionEntry BindFetch(int order, const char* name, const char* doc, R (*function)(A...), Names... names)
{
    return BindWith<CameraLock::kNone>(order, name, doc, function, names...);
}

// How long a fetch waits without the interpreter lock before it looks for a signal (Ctrl-C).
constexpr uint16_t kFetchSliceMs = 50;

// Runs fetch(sliceMs) without the interpreter lock, in slices of at most kFetchSliceMs, until it
// answers anything but KV_TIMEOUT or `timeoutMs` has passed; between slices, with the lock, the
// signal handlers run (PyErr_CheckSignals), and an exception they raise (KeyboardInterrupt) ends
// the fetch and is raised. A fetch of 0 ms is one slice of 0 ms.
template <class Fetch>
int FetchInSlices(uint16_t timeoutMs, Fetch&& fetch)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const auto slice = static_cast<uint16_t>(std::clamp<long long>(left, 0, kFetchSliceMs));
        const int result = Unlocked([&] { return fetch(slice); });
        if (result != KV_TIMEOUT || left <= static_cast<long long>(slice))
            return result;
        if (PyGILState_Check() && PyErr_CheckSignals() != 0)
            throw py::error_already_set();
    }
}

// A library function called without the interpreter lock: its arguments and result are C++ values
// only, converted before the call and after it.
template <auto Function>
struct ReleasedCall;
template <class R, class... A, R (*Function)(A...)>
struct ReleasedCall<Function> {
    static R Call(A... args)
    {
        return Unlocked([&]() -> R { return Function(std::forward<A>(args)...); });
    }
};
template <auto Function>
constexpr auto Released = &ReleasedCall<Function>::Call;

// The per-family tables, each in the order of its entries' numbers.
std::vector<FunctionEntry> LogFunctions();
std::vector<FunctionEntry> DeviceFunctions();
std::vector<FunctionEntry> StreamFunctions();
std::vector<FunctionEntry> ControlFunctions();
std::vector<FunctionEntry> FirmwareFunctions();
std::vector<FunctionEntry> RegisterFunctions();
std::vector<FunctionEntry> SensorFunctions();
std::vector<FunctionEntry> RouteFunctions();
std::vector<FunctionEntry> ImuFunctions();
std::vector<FunctionEntry> FileFunctions();
std::vector<FunctionEntry> FirmwareCheckFunctions();
std::vector<FunctionEntry> FirmwareWriteFunctions();
std::vector<FunctionEntry> LockFunctions();
// The board, bridge, MCU, log-callback and dma-buf functions, numbered from 201.
std::vector<FunctionEntry> LogCallbackFunctions();
std::vector<FunctionEntry> ImageFdFunctions();
std::vector<FunctionEntry> BridgeListFunctions();
std::vector<FunctionEntry> BoardFunctions();
std::vector<FunctionEntry> DeviceEventFunctions();

// ---- Texts and paths ----

// The bytes of a path argument, as open() makes them: a str encoded with the file-system
// encoding (a byte that was no text there comes back as that byte), bytes as they are. A zero byte
// would cut the path there and the library would act on another file: refused with open()'s
// ValueError, as is a str the file-system encoding cannot hold (UnicodeEncodeError).
inline std::string PathBytes(const PathArg& path)
{
    if (PyByteArray_Check(path.given.ptr())) {
        std::string bytes(PyByteArray_AS_STRING(path.given.ptr()), PyByteArray_GET_SIZE(path.given.ptr()));
        if (bytes.find('\0') != std::string::npos)
            throw py::value_error("embedded null byte");
        return bytes;
    }
    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(path.given.ptr(), &encoded))
        throw py::error_already_set();
    auto owned = py::reinterpret_steal<py::bytes>(encoded);
    return std::string(PyBytes_AS_STRING(encoded), PyBytes_GET_SIZE(encoded));
}

// ---- Progress ----

// Runs `call` with a relay of the caller's progress callable (see ProgressRelay) and returns its
// result, or raises the callable's exception. `call` runs without the interpreter lock, so it
// converts no Python object (its arguments are made before); the callable takes the lock back for
// each report.
template <class Call>
auto UnlockedWithProgress(Progress progress, Call&& call)
{
    Progress locked;
    if (progress)
        locked = [progress](int percent) {
            py::gil_scoped_acquire held;
            progress(percent);
        };
    ProgressRelay relay(std::move(locked));
    auto result = Unlocked([&] { return call(relay.callback()); });
    relay.rethrowIfFailed();
    return result;
}

// ---- Adapters: the library's reference results as (status, results...) ----
// Every holder starts at zero, so a failed call answers 0, 0.0, the member of value 0, an empty
// text or list, or a zero-filled record.

// (status, value) of a camera query with one result.
template <class T>
py::tuple QueryCamera(int (*function)(std::shared_ptr<KvCamera>, T&), CameraRef camera)
{
    T value{};
    const int status = Unlocked([&] { return function(std::move(camera), value); });
    if constexpr (std::is_same_v<T, std::string>)
        return py::make_tuple(status, Text(value));
    else
        return py::make_tuple(status, std::move(value));
}

// (status, header) of a header read from the camera: the record starts zero-filled and is handed
// to Python with its ownership.
template <class Header>
py::tuple QueryHeader(int (*function)(std::shared_ptr<KvCamera>, std::unique_ptr<Header>&), CameraRef camera)
{
    auto header = std::make_unique<Header>();
    const int status = Unlocked([&] { return function(std::move(camera), header); });
    if (!header)
        header = std::make_unique<Header>();
    return py::make_tuple(status, std::move(header));
}

// (status, path, header) of a header read from a file (the path taken by value or reference); the
// path in the tuple is the argument as it was given.
template <class Header, class Path>
py::tuple QueryHeaderFromFile(int (*function)(Path, std::unique_ptr<Header>&), const PathArg& path)
{
    auto header = std::make_unique<Header>();
    const std::string bytes = PathBytes(path);
    const int status = Unlocked([&] { return function(bytes, header); });
    if (!header)
        header = std::make_unique<Header>();
    return py::make_tuple(status, path.given, std::move(header));
}

}  // namespace kvpy
