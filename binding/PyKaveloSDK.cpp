// Entry of the Python module pyKaveloSDK: the interpreter-version check and the registration of
// its types and functions, in a fixed order (a type comes before every function that names it).
#include "BindingSupport.h"
#include "BindingTypes.h"
#include "ImageFd.h"
#include "LentFrame.h"

#include <algorithm>

namespace kvpy {
namespace {

std::vector<FunctionEntry> AllFunctions()
{
    std::vector<FunctionEntry> all;
    for (auto family : {LogFunctions, DeviceFunctions, StreamFunctions, ControlFunctions, FirmwareFunctions,
                        RegisterFunctions, SensorFunctions, RouteFunctions, ImuFunctions, FileFunctions,
                        FirmwareCheckFunctions, FirmwareWriteFunctions, LockFunctions}) {
        auto entries = family();
        all.insert(all.end(), entries.begin(), entries.end());
    }
    for (auto family : {LogCallbackFunctions, ImageFdFunctions, BridgeListFunctions, BoardFunctions, DeviceEventFunctions,
                        LentFrameFunctions}) {
        auto entries = family();
        all.insert(all.end(), entries.begin(), entries.end());
    }
    std::sort(all.begin(), all.end(), [](const FunctionEntry& a, const FunctionEntry& b) { return a.order < b.order; });
    return all;
}

// Adds the functions whose numbers lie in [first, last].
void DefineFunctions(py::module_& m, const std::vector<FunctionEntry>& all, int first, int last)
{
    for (const FunctionEntry& entry : all)
        if (entry.order >= first && entry.order <= last)
            entry.define(m, entry);
}

}  // namespace
}  // namespace kvpy

// pybind11 checks the interpreter's version before this body runs and turns an error raised here
// into ImportError.
PYBIND11_MODULE(pyKaveloSDK, m)
{
    using namespace kvpy;
    const std::vector<FunctionEntry> functions = AllFunctions();

    RegisterStringList(m);
    RegisterCoreEnums(m);
    RegisterFormat(m);
    RegisterImageFormat(m);
    RegisterHeaders(m);
    RegisterControlEnums(m);
    RegisterImuIspu(m);
    RegisterDistortionModel(m);
    RegisterIntrinsics(m);
    m.doc() = "Python bindings for KaveloSDK";
    DefineFunctions(m, functions, 1, 3);
    RegisterCamera(m);
    DefineFunctions(m, functions, 4, 63);
    RegisterRoute(m);
    DefineFunctions(m, functions, 64, 78);
    // Added after the first 78: their types, then the functions.
    RegisterTimestampSource(m);
    RegisterFrameInfo(m);
    RegisterFirmwareImageKind(m);
    RegisterFirmwareImageInfo(m);
    RegisterBridgeKind(m);
    RegisterWriteLock(m);
    RegisterFrameInterval(m);
    RegisterFrameIntervalType(m);
    RegisterFrameIntervals(m);
    RegisterFormatEntry(m);
    RegisterFormatDetails(m);
    RegisterConsoleLog(m);
    RegisterFrameSize(m);
    RegisterFrameSizeType(m);
    RegisterFrameSizes(m);
    DefineFunctions(m, functions, 79, 200);
    // The board, bridge, MCU, log-callback and dma-buf functions: their types, then the functions.
    RegisterMcuEnums(m);
    RegisterCypressDeviceType(m);
    RegisterCameraInfo(m);
    RegisterImuSelfTest(m);
    RegisterGmslMarginResult(m);
    RegisterImageFd(m);
    RegisterLentFrame(m);
    DefineFunctions(m, functions, 201, 300);
    // The hot-plug family (its types with its first function).
    DefineFunctions(m, functions, 301, 400);
}
