// Control family: UVC and ISP image properties, frame rate and throughput, profiles, on-sensor
// profile, timestamps and frame counters.
#include "BindingSupport.h"

#include <array>

#include "IspStatus.h"

namespace kvpy {
namespace {

// The value is int64_t so that the whole range the library reports passes through unchanged.
py::tuple PyKvGetUVCImageProcessing(CameraRef camera, KV_UVC_IMAGE_PROPERTIES property)
{
    // Both outputs start at zero and are returned as they are even when the status reports
    // failure.
    int64_t value = 0;
    int flag = 0;
    const int status = Unlocked([&] { return KvGetUVCImageProcessing(std::move(camera), property, value, flag); });
    return py::make_tuple(status, value, flag);
}

py::tuple PyKvGetUVCImageProcessingRange(CameraRef camera, KV_UVC_IMAGE_PROPERTIES property)
{
    int64_t minimum = 0, maximum = 0, step = 0, defaultValue = 0;
    // All four range values are written by a single library call, then returned in the order the
    // library fills them.
    const int status = Unlocked([&] {
        return KvGetUVCImageProcessingRange(std::move(camera), property, minimum, maximum, step, defaultValue);
    });
    return py::make_tuple(status, minimum, maximum, step, defaultValue);
}

// The ISP reads answer exactly 0 or -1: any negative library result is -1 with every value 0,
// any other result (positive ones too) is 0 with the values read.
py::tuple PyKvGetISPImageProcessing(CameraRef camera, KV_ISP_IMAGE_PROPERTIES property)
{
    // The two ISP values start at zero. For example, a library result of 3 with read {50, 1}
    // answers (0, 50, 1), and a result of -5 answers (-1, 0, 0).
    std::array<int, 2> read{};
    const auto a = IspAnswer(Unlocked([&] {
        return KvGetISPImageProcessing(std::move(camera), property, read[0], read[1]);
    }), read);
    // IspAnswer gives one more entry than read holds: the 0 or -1 answer comes first, then the
    // values.
    return py::make_tuple(a[0], a[1], a[2]);
}

py::tuple PyKvGetISPImageProcessingRange(CameraRef camera, KV_ISP_IMAGE_PROPERTIES property)
{
    // The four outputs are read in the library's argument order and come back as a[1] to a[4],
    // after the answer.
    std::array<int, 4> read{};
    const auto a =
        IspAnswer(Unlocked([&] {
            return KvGetISPImageProcessingRange(std::move(camera), property, read[0], read[1], read[2], read[3]);
        }), read);
    return py::make_tuple(a[0], a[1], a[2], a[3], a[4]);
}

// Each of these getters returns whatever tuple QueryCamera builds from the library function it is
// given.
py::tuple PyKvGetCurrentGain(CameraRef c) { return QueryCamera(&KvGetCurrentGain, std::move(c)); }
py::tuple PyKvGetCurrentExposure(CameraRef c) { return QueryCamera(&KvGetCurrentExposure, std::move(c)); }
py::tuple PyKvGetMaxFPS(CameraRef c) { return QueryCamera(&KvGetMaxFPS, std::move(c)); }
py::tuple PyKvGetThroughPut(CameraRef c) { return QueryCamera(&KvGetThroughPut, std::move(c)); }
py::tuple PyKvGetOSPProfileFlag(CameraRef c) { return QueryCamera(&KvGetOSPProfileFlag, std::move(c)); }
py::tuple PyKvGetOSPProfileConfig(CameraRef c) { return QueryCamera(&KvGetOSPProfileConfig, std::move(c)); }
py::tuple PyKvGetTimestamp(CameraRef c) { return QueryCamera(&KvGetTimestamp, std::move(c)); }
py::tuple PyKvGetFrameCount(CameraRef c) { return QueryCamera(&KvGetFrameCount, std::move(c)); }

py::tuple PyKvIsISPImageProcessingSupported(CameraRef camera, KV_ISP_IMAGE_PROPERTIES property)
{
    // False is the answer whenever the library does not set the flag.
    bool supported = false;
    const int status = Unlocked([&] {
        return KvIsISPImageProcessingSupported(std::move(camera), property, supported);
    });
    return py::make_tuple(status, supported);
}

// The mode property starts at ISP_IMAGE_PROP_MAX ("no mode governs it"), which a failed read
// answers: the member of value 0 would name the brightness as the property's mode.
py::tuple PyKvGetISPImageProcessingReadOnly(CameraRef camera, KV_ISP_IMAGE_PROPERTIES property)
{
    bool readOnly = false;
    // ISP_IMAGE_PROP_MAX is the starting value, so a successful read that sets no mode still
    // answers "no mode governs it".
    KV_ISP_IMAGE_PROPERTIES modeProperty = ISP_IMAGE_PROP_MAX;
    const int status = Unlocked([&] {
        return KvGetISPImageProcessingReadOnly(std::move(camera), property, readOnly, modeProperty);
    });
    // On failure, the answer ignores anything the library may have written into the outputs.
    if (status < 0)
        return py::make_tuple(status, false, ISP_IMAGE_PROP_MAX);
    return py::make_tuple(status, readOnly, modeProperty);
}

// (status, minimum, maximum), both ends taken by the setter.
template <class T>
py::tuple QueryRange(int (*function)(std::shared_ptr<KvCamera>, T&, T&), CameraRef camera)
{
    // T is deduced from the library function's output references, so a single template serves both
    // the throughput and the FPS ranges.
    T minimum{}, maximum{};
    // The camera reference is moved into the library call, which takes it as
    // std::shared_ptr<KvCamera>.
    const int status = Unlocked([&] { return function(std::move(camera), minimum, maximum); });
    return py::make_tuple(status, minimum, maximum);
}

py::tuple PyKvGetThroughPutRange(CameraRef c) { return QueryRange(&KvGetThroughPutRange, std::move(c)); }
py::tuple PyKvGetMaxFPSRange(CameraRef c) { return QueryRange(&KvGetMaxFPSRange, std::move(c)); }

}  // namespace

// Setters and resets are bound through Released with no wrapper; getters with output references go
// through the wrappers above, which return them as tuples.
std::vector<FunctionEntry> ControlFunctions()
{
    // The entry numbers are not contiguous: each Bind carries its own, from 20 up to 114.
    return {
        Bind(20, "KvResetUVC", "UVC reset", Released<&KvResetUVC>, "camera"),
        Bind(39, "KvSetUVCImageProcessing", "Set UVC image processing", Released<&KvSetUVCImageProcessing>,
             "camera", "property", "value", "flag"),
        Bind(40, "KvGetUVCImageProcessing", "Get UVC image processing", &PyKvGetUVCImageProcessing,
             "camera", "property"),
        Bind(41, "KvGetUVCImageProcessingRange", "Get UVC image processing range", &PyKvGetUVCImageProcessingRange,
             "camera", "property"),
        Bind(42, "KvSetISPImageProcessing", "Set ISP image processing", Released<&KvSetISPImageProcessing>,
             "camera", "property", "value"),
        Bind(43, "KvSetISPImageProcessingDefault", "Set ISP image processing to default",
             Released<&KvSetISPImageProcessingDefault>, "camera"),
        Bind(44, "KvGetISPImageProcessing", "Get ISP image processing", &PyKvGetISPImageProcessing,
             "camera", "property"),
        Bind(45, "KvGetISPImageProcessingRange", "Get ISP image processing range", &PyKvGetISPImageProcessingRange,
             "camera", "property"),
        Bind(46, "KvGetCurrentGain", "Get current gain", &PyKvGetCurrentGain, "camera"),
        Bind(47, "KvGetCurrentExposure", "Get current exposure", &PyKvGetCurrentExposure, "camera"),
        Bind(48, "KvGetMaxFPS", "Get maximum FPS", &PyKvGetMaxFPS, "camera"),
        Bind(49, "KvSetMaxFPS", "Set maximum FPS", Released<&KvSetMaxFPS>, "camera", "fps"),
        Bind(50, "KvGetThroughPut", "Get throughput", &PyKvGetThroughPut, "camera"),
        Bind(51, "KvSetThroughPut", "Set throughput", Released<&KvSetThroughPut>, "camera", "throughput"),
        Bind(52, "KvGetOSPProfileFlag", "Get OSP profile flag", &PyKvGetOSPProfileFlag, "camera"),
        Bind(53, "KvSetOSPProfileFlag", "Set OSP profile flag", Released<&KvSetOSPProfileFlag>, "camera", "flag"),
        Bind(54, "KvGetOSPProfileConfig", "Get OSP profile config", &PyKvGetOSPProfileConfig, "camera"),
        Bind(55, "KvLoadProfileConfig", "Load profile config", Released<&KvLoadProfileConfig>, "camera", "profile"),
        Bind(56, "KvActivateProfileStreaming", "Activate profile streaming", Released<&KvActivateProfileStreaming>,
             "camera"),
        Bind(57, "KvActivateProfileImageProcessing", "Activate profile image processing",
             Released<&KvActivateProfileImageProcessing>, "camera"),
        Bind(58, "KvGetTimestamp", "Get Timestamp", &PyKvGetTimestamp, "camera"),
        Bind(59, "KvResetTimestamp", "Reset Timestamp", Released<&KvResetTimestamp>, "camera"),
        Bind(60, "KvGetFrameCount", "Get Frame Count", &PyKvGetFrameCount, "camera"),
        Bind(61, "KvResetFrameCount", "Reset Frame Count", Released<&KvResetFrameCount>, "camera"),
        Bind(82, "KvIsISPImageProcessingSupported", "Whether the camera has the ISP property",
             &PyKvIsISPImageProcessingSupported, "camera", "property"),
        Bind(83, "KvGetISPImageProcessingReadOnly", "Whether the ISP property is read-only in the present mode",
             &PyKvGetISPImageProcessingReadOnly, "camera", "property"),
        Bind(84, "KvGetThroughPutRange", "Get throughput range", &PyKvGetThroughPutRange, "camera"),
        Bind(85, "KvGetMaxFPSRange", "Get maximum FPS range", &PyKvGetMaxFPSRange, "camera"),
        Bind(114, "KvResetOSPProfileConfig", "Reset OSP profile config to the ISP defaults",
             Released<&KvResetOSPProfileConfig>, "camera"),
    };
}

}  // namespace kvpy
