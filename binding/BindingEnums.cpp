// The library's enumerations as Python enumeration types. Members are exported to module level
// right after their type, compare equal only to members of the same type, and hash by value.
#include "BindingTypes.h"

#include <initializer_list>
#include <utility>

namespace kvpy {
namespace {

template <class E>
using Members = std::initializer_list<std::pair<const char*, E>>;

// pybind11 lets members of an unscoped C++ enumeration equal plain ints; here equality holds only
// between members of one type.
void CompareWithinType(py::handle type)
{
    // pybind11 gives each enumeration type its own comparison operators when the type is created,
    // so these assignments replace them. They must run after py::enum_ is constructed, or
    // pybind11's versions would win.
    py::setattr(type, "__eq__",
                py::cpp_function(
                    [](const py::object& a, const py::object& b) {
                        // The type test comes first, so comparing with an object of another type
                        // returns False before py::int_ is ever applied to it. For example,
                        // KV_SUCCESS == "x" or KV_SUCCESS == 0 gives False rather than raising.
                        // The exact type is compared, so a subclass never equals its base.
                        return py::type::handle_of(a).is(py::type::handle_of(b)) && py::int_(a).equal(py::int_(b));
                    },
                    py::name("__eq__"), py::is_method(type), py::arg("other")));
    // Kept as the exact negation of __eq__ so that a != b is always not (a == b). The same
    // short-circuit means a foreign object is reported unequal without being converted.
    py::setattr(type, "__ne__",
                py::cpp_function(
                    [](const py::object& a, const py::object& b) {
                        // Mirrors the __eq__ test with || in the same order, so the int conversion
                        // of b only happens when both share a type.
                        return !py::type::handle_of(a).is(py::type::handle_of(b)) || !py::int_(a).equal(py::int_(b));
                    },
                    py::name("__ne__"), py::is_method(type), py::arg("other")));
    // Hashing the integer value keeps the rule that equal objects hash alike, since equality also
    // implies equal values. Members of different types with the same value share a hash but stay
    // unequal, which dicts and sets allow.
    py::setattr(type, "__hash__",
                py::cpp_function([](const py::object& a) { return py::hash(py::int_(a)); }, py::name("__hash__"),
                                 py::is_method(type)));
}

// Creates the Python type, registers every member, installs the per-type comparisons, and hands
// the py::enum_ back so the caller can still export or extend it.
template <class E>
py::enum_<E> AddMembers(py::module_& m, const char* name, Members<E> members, const char* doc)
{
    // A null doc selects the constructor without a docstring, so types without one get pybind11's
    // default. Both branches yield a py::enum_<E>, which lets the ternary pick a constructor.
    auto type = doc ? py::enum_<E>(m, name, doc) : py::enum_<E>(m, name);
    // Members are registered in list order, which is also the order __members__ and iteration
    // report them in. pybind11 raises when one type is given the same member name twice.
    for (const auto& member : members)
        type.value(member.first, member.second);
    // Runs once per type, after its members exist, so every registered type gets the stricter
    // equality.
    CompareWithinType(type);
    // Returned by value; the py::enum_ is only a handle to the Python type, so the caller's
    // export_values acts on the same type.
    return type;
}

// Unscoped form: after registration each member is also placed in the module under its own name,
// alongside the type.
template <class E>
void AddEnum(py::module_& m, const char* name, Members<E> members, const char* doc = nullptr)
{
    // export_values assigns each member as an attribute of m, so callers can write KV_SUCCESS as
    // well as KV_CAPTURE_RESULT.KV_SUCCESS.
    AddMembers(m, name, members, doc).export_values();
}

// The library's scoped enumerations: their members stay inside their type (KvBridgeKind.FX3), as
// in C++, where short names such as FX3 or Unknown would otherwise land at module level.
template <class E>
void AddScopedEnum(py::module_& m, const char* name, Members<E> members)
{
    // Skips export_values and takes no docstring, so the names are reachable only through the
    // type.
    AddMembers(m, name, members, nullptr);
}

}  // namespace

// Each Register function must run at most once per module, because pybind11 refuses to register
// the same C++ type twice.
void RegisterCoreEnums(py::module_& m)
{
    // Python member names match the C++ enumerator names exactly, so code ported from C++ keeps
    // its spelling at module level.
    AddEnum<KV_LOG_LEVEL>(m, "KV_LOG_LEVEL",
                          {{"KV_LOG_LEVEL_TRACE", KV_LOG_LEVEL_TRACE},
                           {"KV_LOG_LEVEL_DEBUG", KV_LOG_LEVEL_DEBUG},
                           {"KV_LOG_LEVEL_INFO", KV_LOG_LEVEL_INFO},
                           {"KV_LOG_LEVEL_WARN", KV_LOG_LEVEL_WARN},
                           {"KV_LOG_LEVEL_ERROR", KV_LOG_LEVEL_ERROR},
                           {"KV_LOG_LEVEL_CRITICAL", KV_LOG_LEVEL_CRITICAL},
                           {"KV_LOG_LEVEL_OFF", KV_LOG_LEVEL_OFF}});
    // The Python spellings keep the KVCAM_ prefix of the enumerators rather than the KV_ of the
    // type name, as in C++.
    AddEnum<KV_CAMERA_PRODUCT_TYPE>(m, "KV_CAMERA_PRODUCT_TYPE",
                                    {{"KVCAM_PRODUCT_TYPE_NONE_CAMERA", KVCAM_PRODUCT_TYPE_NONE_CAMERA},
                                     {"KVCAM_PRODUCT_TYPE_GENERIC_CAMERA", KVCAM_PRODUCT_TYPE_GENERIC_CAMERA},
                                     {"KVCAM_PRODUCT_TYPE_QAPU", KVCAM_PRODUCT_TYPE_QAPU},
                                     {"KVCAM_PRODUCT_TYPE_QAPO", KVCAM_PRODUCT_TYPE_QAPO},
                                     {"KVCAM_PRODUCT_TYPE_OV5640", KVCAM_PRODUCT_TYPE_OV5640},
                                     {"KVCAM_PRODUCT_TYPE_QAPE", KVCAM_PRODUCT_TYPE_QAPE},
                                     {"KVCAM_PRODUCT_TYPE_RECOVERY", KVCAM_PRODUCT_TYPE_RECOVERY}});
    // The result codes that the frame-fetch call returns. With the stricter equality, a Python
    // caller must compare a result with KV_SUCCESS, not with 0.
    AddEnum<KV_CAPTURE_RESULT>(m, "KV_CAPTURE_RESULT",
                               {{"KV_SUCCESS", KV_SUCCESS},
                                {"KV_TIMEOUT", KV_TIMEOUT},
                                {"KV_CAM_OCCUPIED", KV_CAM_OCCUPIED},
                                {"KV_BUFFER_CORRUPTED", KV_BUFFER_CORRUPTED},
                                {"KV_OTHER_ERROR", KV_OTHER_ERROR},
                                {"KV_STREAM_STOPPED", KV_STREAM_STOPPED}});
    // The exported names such as INTERFACE_USB carry no KV_ prefix, matching the enumerators.
    AddEnum<KV_CAMERA_INTERFACE_TYPE>(m, "KV_CAMERA_INTERFACE_TYPE",
                                      {{"INTERFACE_USB", INTERFACE_USB},
                                       {"INTERFACE_MIPI_CSI2", INTERFACE_MIPI_CSI2},
                                       {"INTERFACE_ETHERNET", INTERFACE_ETHERNET}});
    // USB_DEVICE_SPEED_UNKNOWN is listed last here but keeps whatever value C++ gives it; list
    // order never sets values.
    AddEnum<KV_USB_DEVICE_SPEED>(m, "KV_USB_DEVICE_SPEED",
                                 {{"USB_DEVICE_SPEED_LOW", USB_DEVICE_SPEED_LOW},
                                  {"USB_DEVICE_SPEED_FULL", USB_DEVICE_SPEED_FULL},
                                  {"USB_DEVICE_SPEED_HIGH", USB_DEVICE_SPEED_HIGH},
                                  {"USB_DEVICE_SPEED_SUPER", USB_DEVICE_SPEED_SUPER},
                                  {"USB_DEVICE_SPEED_SUPER_PLUS", USB_DEVICE_SPEED_SUPER_PLUS},
                                  {"USB_DEVICE_SPEED_UNKNOWN", USB_DEVICE_SPEED_UNKNOWN}});
}

void RegisterImageFormat(py::module_& m)
{
    // KV_IMAGE_FORMAT_NONE is registered as an ordinary member, so it compares, hashes and
    // iterates like the rest.
    AddEnum<KV_IMAGE_FORMAT>(m, "KV_IMAGE_FORMAT",
                             {{"KV_IMAGE_FORMAT_MJPG", KV_IMAGE_FORMAT_MJPG},
                              {"KV_IMAGE_FORMAT_UYVY", KV_IMAGE_FORMAT_UYVY},
                              {"KV_IMAGE_FORMAT_YUY2", KV_IMAGE_FORMAT_YUY2},
                              {"KV_IMAGE_FORMAT_NV12", KV_IMAGE_FORMAT_NV12},
                              {"KV_IMAGE_FORMAT_BGRA", KV_IMAGE_FORMAT_BGRA},
                              {"KV_IMAGE_FORMAT_BGRX", KV_IMAGE_FORMAT_BGRX},
                              {"KV_IMAGE_FORMAT_BGR", KV_IMAGE_FORMAT_BGR},
                              {"KV_IMAGE_FORMAT_RGB16", KV_IMAGE_FORMAT_RGB16},
                              {"KV_IMAGE_FORMAT_RGB", KV_IMAGE_FORMAT_RGB},
                              {"KV_IMAGE_FORMAT_NONE", KV_IMAGE_FORMAT_NONE}});
}

void RegisterControlEnums(py::module_& m)
{
    // UVC_IMAGE_PROP_MAX is registered as a member too, so it appears in __members__ and iteration
    // with the properties.
    AddEnum<KV_UVC_IMAGE_PROPERTIES>(
        m, "KV_UVC_IMAGE_PROPERTIES",
        {{"UVC_IMAGE_BRIGHTNESS", UVC_IMAGE_BRIGHTNESS},
         {"UVC_IMAGE_CONTRAST", UVC_IMAGE_CONTRAST},
         {"UVC_IMAGE_HUE", UVC_IMAGE_HUE},
         {"UVC_IMAGE_SATURATION", UVC_IMAGE_SATURATION},
         {"UVC_IMAGE_SHARPNESS", UVC_IMAGE_SHARPNESS},
         {"UVC_IMAGE_GAMMA", UVC_IMAGE_GAMMA},
         {"UVC_IMAGE_COLORENABLE", UVC_IMAGE_COLORENABLE},
         {"UVC_IMAGE_WHITEBALANCE", UVC_IMAGE_WHITEBALANCE},
         {"UVC_IMAGE_BACKLIGHT_COMPENSATION", UVC_IMAGE_BACKLIGHT_COMPENSATION},
         {"UVC_IMAGE_GAIN", UVC_IMAGE_GAIN},
         {"UVC_IMAGE_PAN", UVC_IMAGE_PAN},
         {"UVC_IMAGE_TILT", UVC_IMAGE_TILT},
         {"UVC_IMAGE_ROLL", UVC_IMAGE_ROLL},
         {"UVC_IMAGE_ZOOM", UVC_IMAGE_ZOOM},
         {"UVC_IMAGE_EXPOSURE", UVC_IMAGE_EXPOSURE},
         {"UVC_IMAGE_IRIS", UVC_IMAGE_IRIS},
         {"UVC_IMAGE_FOCUS", UVC_IMAGE_FOCUS},
         {"UVC_IMAGE_PROP_MAX", UVC_IMAGE_PROP_MAX}});
    // Likewise ISP_IMAGE_PROP_MAX is exported as an ordinary member at module level.
    AddEnum<KV_ISP_IMAGE_PROPERTIES>(
        m, "KV_ISP_IMAGE_PROPERTIES",
        {{"ISP_IMAGE_BRIGHTNESS", ISP_IMAGE_BRIGHTNESS},
         {"ISP_IMAGE_CONTRAST", ISP_IMAGE_CONTRAST},
         {"ISP_IMAGE_SATURATION", ISP_IMAGE_SATURATION},
         {"ISP_IMAGE_WHITEBALANCE_MODE", ISP_IMAGE_WHITEBALANCE_MODE},
         {"ISP_IMAGE_WHITEBALANCE_TEMPERATURE", ISP_IMAGE_WHITEBALANCE_TEMPERATURE},
         {"ISP_IMAGE_EXPOSURE_MODE", ISP_IMAGE_EXPOSURE_MODE},
         {"ISP_IMAGE_EXPOSURE_TIME", ISP_IMAGE_EXPOSURE_TIME},
         {"ISP_IMAGE_EXPOSURE_MIN_TIME", ISP_IMAGE_EXPOSURE_MIN_TIME},
         {"ISP_IMAGE_EXPOSURE_MAX_TIME", ISP_IMAGE_EXPOSURE_MAX_TIME},
         {"ISP_IMAGE_EXPOSURE_GAIN", ISP_IMAGE_EXPOSURE_GAIN},
         {"ISP_IMAGE_GAMMA", ISP_IMAGE_GAMMA},
         {"ISP_IMAGE_SHARPNESS", ISP_IMAGE_SHARPNESS},
         {"ISP_IMAGE_BACKLIGHT_COMPENSATION", ISP_IMAGE_BACKLIGHT_COMPENSATION},
         {"ISP_IMAGE_SPECIAL_EFFECT_MODE", ISP_IMAGE_SPECIAL_EFFECT_MODE},
         {"ISP_IMAGE_DENOISE", ISP_IMAGE_DENOISE},
         {"ISP_IMAGE_FLIP_MODE", ISP_IMAGE_FLIP_MODE},
         {"ISP_IMAGE_PAN", ISP_IMAGE_PAN},
         {"ISP_IMAGE_TILT", ISP_IMAGE_TILT},
         {"ISP_IMAGE_ZOOM", ISP_IMAGE_ZOOM},
         {"ISP_IMAGE_FLICK_MODE", ISP_IMAGE_FLICK_MODE},
         {"ISP_IMAGE_JPEG_QUALITY", ISP_IMAGE_JPEG_QUALITY},
         {"ISP_IMAGE_TRIGGER_MODE", ISP_IMAGE_TRIGGER_MODE},
         {"ISP_IMAGE_FLASH_MODE", ISP_IMAGE_FLASH_MODE},
         {"ISP_IMAGE_EHDR_MODE", ISP_IMAGE_EHDR_MODE},
         {"ISP_EHDR_EXPOSURE_MIN_NUMBER", ISP_EHDR_EXPOSURE_MIN_NUMBER},
         {"ISP_EHDR_EXPOSURE_MAX_NUMBER", ISP_EHDR_EXPOSURE_MAX_NUMBER},
         {"ISP_EHDR_RATIO_MIN", ISP_EHDR_RATIO_MIN},
         {"ISP_EHDR_RATIO_MAX", ISP_EHDR_RATIO_MAX},
         {"ISP_EHDR_ATM_WEIGHT", ISP_EHDR_ATM_WEIGHT},
         {"ISP_EHDR_ATM_MAX", ISP_EHDR_ATM_MAX},
         {"ISP_IMAGE_IMU_MODE", ISP_IMAGE_IMU_MODE},
         {"ISP_IMAGE_PROP_MAX", ISP_IMAGE_PROP_MAX}});
    // The two members become module-level ENABLE and DISABLE through export_values.
    AddEnum<KV_FLASH_MODE>(m, "KV_FLASH_MODE", {{"ENABLE", ENABLE}, {"DISABLE", DISABLE}});
    // The fourth argument becomes the Python type's docstring through the doc branch of
    // AddMembers.
    AddEnum<KV_OSP_PROFILE_FLAG>(m, "KV_OSP_PROFILE_FLAG",
                                 {{"ENABLED", ENABLED}, {"ENABLED_AND_SAVE", ENABLED_AND_SAVE}, {"DISABLED", DISABLED}},
                                 "KV_OSP_PROFILE_FLAG enum for OSP profile flag");
    AddEnum<KV_FX3_FW_TARGET>(m, "KV_FX3_FW_TARGET",
                              {{"FW_TARGET_NONE", FW_TARGET_NONE},
                               {"FW_TARGET_RAM", FW_TARGET_RAM},
                               {"FW_TARGET_I2C", FW_TARGET_I2C},
                               {"FW_TARGET_SPI", FW_TARGET_SPI}});
    // Also carries a docstring; the short names STANDBY and WORK are exported at module level.
    AddEnum<KV_SENSOR_MODE>(m, "KV_SENSOR_MODE", {{"STANDBY", STANDBY}, {"WORK", WORK}},
                            "KV_SENSOR_MODE enum for sensor mode");
    // Every upgrade outcome is listed with its C++ name, so Python sees the same set of codes as
    // C++.
    AddEnum<KV_UPGRADE_RESULT>(m, "KV_UPGRADE_RESULT",
                               {{"KV_UPGRADE_SUCCESS", KV_UPGRADE_SUCCESS},
                                {"KV_UPGRADE_OTHER_ERROR", KV_UPGRADE_OTHER_ERROR},
                                {"KV_UPGRADE_INVALID_FIRMWARE", KV_UPGRADE_INVALID_FIRMWARE},
                                {"KV_UPGRADE_MCU_READ_FAIL", KV_UPGRADE_MCU_READ_FAIL},
                                {"KV_UPGRADE_MCU_MISMATCH", KV_UPGRADE_MCU_MISMATCH},
                                {"KV_UPGRADE_BSL_SWITCH_FAIL", KV_UPGRADE_BSL_SWITCH_FAIL},
                                {"KV_UPGRADE_INIT_FAIL", KV_UPGRADE_INIT_FAIL},
                                {"KV_UPGRADE_ERASE_FAIL", KV_UPGRADE_ERASE_FAIL},
                                {"KV_UPGRADE_PROGRAM_FAIL", KV_UPGRADE_PROGRAM_FAIL},
                                {"KV_UPGRADE_VERIFY_FAIL", KV_UPGRADE_VERIFY_FAIL},
                                {"KV_UPGRADE_RESET_FAIL", KV_UPGRADE_RESET_FAIL},
                                {"KV_UPGRADE_START_APP_FAIL", KV_UPGRADE_START_APP_FAIL},
                                {"KV_UPGRADE_WRITE_LOCKED", KV_UPGRADE_WRITE_LOCKED}});
    // The C++ values are written with the type's qualifier while the Python names stay short, such
    // as DISABLE.
    AddEnum<KV_IMU_MODE>(m, "KV_IMU_MODE",
                         {{"DISABLE", KV_IMU_MODE::DISABLE},
                          {"ISPU", KV_IMU_MODE::ISPU},
                          {"SELF_TEST", KV_IMU_MODE::SELF_TEST}});
    // The short names such as NORMAL are exported to module level like the others.
    AddEnum<KV_IMU_SELF_TEST_MODE>(m, "KV_IMU_SELF_TEST_MODE",
                                   {{"NORMAL", NORMAL},
                                    {"POSITIVE", POSITIVE},
                                    {"NEGATIVE", NEGATIVE},
                                    {"NOT_ALLOWED", NOT_ALLOWED}});
}

void RegisterFirmwareImageKind(py::module_& m)
{
    using K = KvFirmwareImageKind;
    // Registered scoped, so the short names such as Unknown and FX3 are reached only as
    // KvFirmwareImageKind.Unknown and so on.
    AddScopedEnum<K>(m, "KvFirmwareImageKind",
                     {{"Unknown", K::Unknown},
                      {"FX3", K::FX3},
                      {"FX20", K::FX20},
                      {"McuFirmware", K::McuFirmware},
                      {"QAPOBootData", K::QAPOBootData},
                      {"ProductInfo", K::ProductInfo}});
}

void RegisterBridgeKind(py::module_& m)
{
    // FX3 and FX20 also name members of KvFirmwareImageKind; keeping both types scoped lets each
    // keep its own member.
    AddScopedEnum<KvBridgeKind>(m, "KvBridgeKind", {{"FX3", KvBridgeKind::FX3}, {"FX20", KvBridgeKind::FX20}});
}

void RegisterDistortionModel(py::module_& m)
{
    AddEnum<KV_DISTORTION_MODEL>(m, "KV_DISTORTION_MODEL",
                                 {{"KV_DIST_NONE", KV_DIST_NONE}, {"KV_DIST_MODEL_RADTAN", KV_DIST_MODEL_RADTAN}});
}

void RegisterTimestampSource(py::module_& m)
{
    AddEnum<KV_TIMESTAMP_SOURCE>(m, "KV_TIMESTAMP_SOURCE",
                                 {{"KV_TIMESTAMP_SOURCE_UNKNOWN", KV_TIMESTAMP_SOURCE_UNKNOWN},
                                  {"KV_TIMESTAMP_SOURCE_END_OF_FRAME", KV_TIMESTAMP_SOURCE_END_OF_FRAME},
                                  {"KV_TIMESTAMP_SOURCE_START_OF_EXPOSURE", KV_TIMESTAMP_SOURCE_START_OF_EXPOSURE}});
}

void RegisterFrameIntervalType(py::module_& m)
{
    AddEnum<KV_FRAME_INTERVAL_TYPE>(m, "KV_FRAME_INTERVAL_TYPE",
                                    {{"KV_FRAME_INTERVAL_DISCRETE", KV_FRAME_INTERVAL_DISCRETE},
                                     {"KV_FRAME_INTERVAL_CONTINUOUS", KV_FRAME_INTERVAL_CONTINUOUS},
                                     {"KV_FRAME_INTERVAL_STEPWISE", KV_FRAME_INTERVAL_STEPWISE}});
}

void RegisterFrameSizeType(py::module_& m)
{
    AddEnum<KV_FRAME_SIZE_TYPE>(m, "KV_FRAME_SIZE_TYPE",
                                {{"KV_FRAME_SIZE_DISCRETE", KV_FRAME_SIZE_DISCRETE},
                                 {"KV_FRAME_SIZE_CONTINUOUS", KV_FRAME_SIZE_CONTINUOUS},
                                 {"KV_FRAME_SIZE_STEPWISE", KV_FRAME_SIZE_STEPWISE}});
}

}  // namespace kvpy

// ---- The enumerations of the board, bridge and MCU functions ----
namespace kvpy {

// An unscoped enumeration whose three members are exported to module level like the core ones.
void RegisterConsoleLog(py::module_& m)
{
    AddEnum<KV_CONSOLE_LOG>(m, "KV_CONSOLE_LOG",
                            {{"KV_CONSOLE_STDOUT", KV_CONSOLE_STDOUT},
                             {"KV_CONSOLE_STDERR", KV_CONSOLE_STDERR},
                             {"KV_CONSOLE_OFF", KV_CONSOLE_OFF}});
}

void RegisterMcuEnums(py::module_& m)
{
    // KV_MCU_UNKNOWN keeps the prefix, so it does not clash with the scoped KvMcuState.Unknown
    // below.
    AddEnum<KV_MCU_TYPE>(m, "KV_MCU_TYPE",
                         {{"KV_MCU_TI", KV_MCU_TI},
                          {"KV_MCU_NXP", KV_MCU_NXP},
                          {"KV_MCU_OTHER", KV_MCU_OTHER},
                          {"KV_MCU_UNKNOWN", KV_MCU_UNKNOWN}});
    // Scoped, so Unknown stays KvMcuState.Unknown rather than a module-level name.
    AddScopedEnum<KvMcuState>(m, "KvMcuState",
                              {{"Running", KvMcuState::Running},
                               {"TIBootLoader", KvMcuState::TIBootLoader},
                               {"NXPBootLoader", KvMcuState::NXPBootLoader},
                               {"NoFirmware", KvMcuState::NoFirmware},
                               {"NoAnswer", KvMcuState::NoAnswer},
                               {"Unknown", KvMcuState::Unknown}});
}

// The member None of C++ is None_ here: None is a Python keyword, so KvCypressDeviceType.None
// could not be written.
void RegisterCypressDeviceType(py::module_& m)
{
    using T = KvCypressDeviceType;
    // Only the Python name changes; the value is still T::None, so conversions to and from C++ are
    // unaffected.
    AddScopedEnum<T>(m, "KvCypressDeviceType",
                     {{"None_", T::None},
                      {"SD3Boot", T::SD3Boot},
                      {"FX3BootLoader", T::FX3BootLoader},
                      {"FX3Programmer", T::FX3Programmer},
                      {"FX20Programmer", T::FX20Programmer}});
}

}  // namespace kvpy
