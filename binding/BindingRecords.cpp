// Record, handle and list classes of the module. Records are held by value and owned by Python;
// the handles share the library's object through a shared pointer.
#include "BindingTypes.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "HeaderFields.h"

namespace kvpy {
namespace {

// A name field as str, never reaching past the field; bytes that are no UTF-8 become U+FFFD.
template <size_t N>
py::str FieldStr(const char (&field)[N])
{
    return Text(FieldText(field));
}

// Returns all N bytes of the field, zero bytes included: unlike FieldStr nothing stops at a
// terminator, so an N-byte field always reads as N bytes.
template <size_t N>
py::bytes FieldBytes(const uint8_t (&field)[N])
{
    return py::bytes(reinterpret_cast<const char*>(field), N);
}

py::array_t<float> CoefficientsOf(const KvIntrinsics& intrinsics)
{
    // With no base object, pybind11 copies the five values into a new float32 array, so item
    // assignment such as `intr.coeffs[0] = 1.0` changes only that copy; the record changes only
    // when the whole of coeffs is assigned through SetCoefficients.
    return py::array_t<float>(5, intrinsics.coeffs);
}

void SetCoefficients(KvIntrinsics& intrinsics, const py::object& value)
{
    // ensure converts any array or sequence to a C-contiguous float32 array (forcecast also lets
    // float64 or int input through) and yields an empty handle instead of raising when no
    // conversion exists.
    auto array = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(value);
    if (!array)
        throw py::type_error("coeffs must convert to an array of float32");
    // size() is the total element count, so five elements of any shape (for example 1x5) pass,
    // while 4 or 6 are refused before anything is copied, which leaves the record unchanged.
    if (array.size() != 5)
        throw std::runtime_error("coeffs must have 5 elements");
    // Copies in row-major order, the order a c_style array holds its elements in.
    std::copy_n(array.data(), 5, intrinsics.coeffs);
}

}  // namespace

void RegisterStringList(py::module_& m)
{
    // module_local keeps this binding of the vector type private to the module, so another
    // extension that binds the same vector type does not clash with it; elements go through the
    // ListedText caster.
    py::bind_vector<std::vector<ListedText>>(m, "KvStringList", py::module_local(true));
}

void RegisterFormat(py::module_& m)
{
    // No constructor is bound, so Python only gets KvFormat objects that C++ code hands it, and
    // cannot change their fields.
    py::class_<KvFormat>(m, "KvFormat")
        .def_readonly("width", &KvFormat::width)
        .def_readonly("height", &KvFormat::height)
        .def_readonly("framerate", &KvFormat::framerate)
        .def_readonly("format", &KvFormat::format);
}

// The header records are packed: fields are read by value, never by reference.
void RegisterHeaders(py::module_& m)
{
    // Each lambda returns the packed member as a value (the explicit `-> uint16_t` forces a copy).
    // def_readonly would bind a reference to a member that may not be aligned.
    py::class_<KvHeaderV2>(m, "KvHeaderV2")
        .def_property_readonly("headerVersion", [](const KvHeaderV2& h) { return h.headerVersion; })
        .def_property_readonly("contentOffset", [](const KvHeaderV2& h) -> uint16_t { return h.contentOffset; })
        .def_property_readonly("productName", [](const KvHeaderV2& h) { return FieldStr(h.productName); })
        .def_property_readonly("productVersion", [](const KvHeaderV2& h) { return h.productVersion; });

    using H = KvHeaderV3;
    // Alongside the texts, sensorFuseId and lensId are raw bytes and ztFwVersion is formatted by
    // TwoByteVersionText; every other field is a plain number, copied out of the packed record.
    py::class_<H>(m, "KvHeaderV3")
        .def_property_readonly("headerVersion", [](const H& h) { return h.headerVersion; })
        .def_property_readonly("contentOffset", [](const H& h) -> uint16_t { return h.contentOffset; })
        .def_property_readonly("productName", [](const H& h) { return FieldStr(h.productName); })
        .def_property_readonly("sensorType", [](const H& h) -> uint16_t { return h.sensorType; })
        .def_property_readonly("sensorFuseId", [](const H& h) { return FieldBytes(h.sensorFuseId); })
        .def_property_readonly("lensId", [](const H& h) { return FieldBytes(h.lensId); })
        .def_property_readonly("fixChecksum", [](const H& h) -> uint16_t { return h.fixChecksum; })
        .def_property_readonly("ztFwVersion", [](const H& h) { return TwoByteVersionText(h.ztFwVersion); })
        .def_property_readonly("vendorFwVersion", [](const H& h) -> uint16_t { return h.vendorFwVersion; })
        .def_property_readonly("customNumber", [](const H& h) -> uint16_t { return h.customNumber; })
        .def_property_readonly("recordYear", [](const H& h) { return h.recordYear; })
        .def_property_readonly("recordMonth", [](const H& h) { return h.recordMonth; })
        .def_property_readonly("recordDay", [](const H& h) { return h.recordDay; })
        .def_property_readonly("recordHour", [](const H& h) { return h.recordHour; })
        .def_property_readonly("recordMinute", [](const H& h) { return h.recordMinute; })
        .def_property_readonly("recordSecond", [](const H& h) { return h.recordSecond; })
        .def_property_readonly("mipiDatarate", [](const H& h) -> uint16_t { return h.mipiDatarate; })
        .def_property_readonly("contentLen", [](const H& h) -> uint32_t { return h.contentLen; })
        .def_property_readonly("contentChecksum", [](const H& h) -> uint16_t { return h.contentChecksum; })
        .def_property_readonly("totalChecksum", [](const H& h) -> uint16_t { return h.totalChecksum; });
}

void RegisterImuIspu(py::module_& m)
{
    // Read-only and without a constructor, like the other result records.
    py::class_<KvImuIspu>(m, "KvImuIspu")
        .def_readonly("x", &KvImuIspu::x)
        .def_readonly("y", &KvImuIspu::y)
        .def_readonly("z", &KvImuIspu::z)
        .def_readonly("w", &KvImuIspu::w)
        .def_readonly("yaw", &KvImuIspu::yaw)
        .def_readonly("pitch", &KvImuIspu::pitch)
        .def_readonly("roll", &KvImuIspu::roll);
}

void RegisterIntrinsics(py::module_& m)
{
    // This is the one record here that Python can create and change (py::init<> plus read-write
    // fields), so a script can build intrinsics and pass them back to the library.
    py::class_<KvIntrinsics>(m, "KvIntrinsics")
        .def(py::init<>())
        .def_readwrite("w", &KvIntrinsics::w)
        .def_readwrite("h", &KvIntrinsics::h)
        .def_readwrite("fx", &KvIntrinsics::fx)
        .def_readwrite("fy", &KvIntrinsics::fy)
        .def_readwrite("cx", &KvIntrinsics::cx)
        .def_readwrite("cy", &KvIntrinsics::cy)
        .def_readwrite("model", &KvIntrinsics::model)
        .def_property("coeffs", &CoefficientsOf, &SetCoefficients);
}

void RegisterCamera(py::module_& m)
{
    // The shared_ptr holder matches CameraRef, so a camera that the library returns and Python
    // passes back shares ownership with it. Nothing else is bound, so the camera stays an opaque
    // handle.
    py::class_<KvCamera, std::shared_ptr<KvCamera>>(m, "KvCamera");
}

namespace {

// The four entries of a frame's plane offsets or strides.
template <class T>
std::tuple<T, T, T, T> FourOf(const T (&values)[4])
{
    // Always four entries, whatever `planes` says, so entries past the planes in use appear as
    // well.
    return std::make_tuple(values[0], values[1], values[2], values[3]);
}

// "(0, 4096)": the entries of the planes in use.
template <class T>
std::string PlaneList(const T (&values)[4], uint32_t planes)
{
    std::string text = "(";
    // Bounded by both planes and 4, so a planes value above 4 never reads past the array.
    for (uint32_t p = 0; p < planes && p < 4; ++p)
        text += (p ? ", " : "") + std::to_string(values[p]);
    // Follows Python's tuple syntax. With planes=1 and offset 0 the text is "(0,)", and with
    // planes=2 it is "(0, 4096)".
    return text + (planes == 1 ? ",)" : ")");
}

}  // namespace

// A frame's record; planeOffset and planeStride are tuples of four, as the record's arrays (the
// first `planes` in use).
void RegisterFrameInfo(py::module_& m)
{
    py::class_<KvFrameInfo>(m, "KvFrameInfo")
        .def_readonly("size", &KvFrameInfo::size)
        .def_readonly("sequence", &KvFrameInfo::sequence)
        .def_readonly("timestampNs", &KvFrameInfo::timestampNs)
        .def_readonly("monotonicNs", &KvFrameInfo::monotonicNs)
        .def_readonly("timestampSource", &KvFrameInfo::timestampSource)
        .def_readonly("planes", &KvFrameInfo::planes)
        .def_property_readonly("planeOffset", [](const KvFrameInfo& i) { return FourOf(i.planeOffset); })
        .def_property_readonly("planeStride", [](const KvFrameInfo& i) { return FourOf(i.planeStride); })
        .def("__repr__", [](const KvFrameInfo& i) {
            // The bound enum's `.name` shows the member's name rather than an int; py::cast raises
            // if KV_TIMESTAMP_SOURCE is not bound in the module. The format text leaves its
            // parenthesis open so that the plane fields can be appended.
            std::string text = py::str("KvFrameInfo(size={}, sequence={}, timestampNs={}, monotonicNs={}, "
                                       "timestampSource={}, planes={}")
                                   .format(i.size, i.sequence, i.timestampNs, i.monotonicNs,
                                           py::cast(i.timestampSource).attr("name"), i.planes)
                                   .cast<std::string>();
            // When no plane is in use, both plane lists are left out instead of printing "()".
            if (i.planes > 0)
                text += ", planeOffset=" + PlaneList(i.planeOffset, i.planes) +
                        ", planeStride=" + PlaneList(i.planeStride, i.planes);
            // Closes the parenthesis that the format text left open.
            return text + ")";
        });
}

// The texts are read as str (U+FFFD for bytes that are no UTF-8: they come from image files).
void RegisterFirmwareImageInfo(py::module_& m)
{
    using I = KvFirmwareImageInfo;
    // Numeric fields are read as they are; only the text fields go through Text.
    py::class_<I>(m, "KvFirmwareImageInfo")
        .def_readonly("kind", &I::kind)
        .def_property_readonly("kindName", [](const I& i) { return Text(i.kindName); })
        .def_property_readonly("mcu", [](const I& i) { return Text(i.mcu); })
        .def_property_readonly("version", [](const I& i) { return Text(i.version); })
        .def_property_readonly("product", [](const I& i) { return Text(i.product); })
        .def_property_readonly("fpgaPart", [](const I& i) { return Text(i.fpgaPart); })
        .def_readonly("fileSize", &I::fileSize)
        .def_readonly("writeSize", &I::writeSize)
        .def_readonly("checksumsHold", &I::checksumsHold)
        .def_property_readonly("destination", [](const I& i) { return Text(i.destination); })
        .def_property_readonly("problem", [](const I& i) { return Text(i.problem); })
        .def_readonly("headerLayout", &I::headerLayout);
}

void RegisterRoute(py::module_& m)
{
    // An opaque shared handle, like KvCamera: nothing can be done with it from Python except pass
    // it back.
    py::class_<KvRoute, std::shared_ptr<KvRoute>>(m, "KvRoute");
}

// A frame interval compares equal to another of the same fraction and to the tuple
// (numerator, denominator).
void RegisterFrameInterval(py::module_& m)
{
    using I = KvFrameInterval;
    // eq and hash both use this tuple, so equal objects hash alike. KvFrameInterval 1/30 equals
    // (1, 30), and both hash as hash((1, 30)), so they find the same dict key.
    const auto pair = [](const I& i) { return py::make_tuple(i.numerator, i.denominator); };
    py::class_<I>(m, "KvFrameInterval")
        .def_readonly("numerator", &I::numerator)
        .def_readonly("denominator", &I::denominator)
        .def("__eq__", [pair](const I& i, const py::object& other) {
            // Two intervals compare field by field, so 1/30 and 2/60 compare unequal.
            if (py::isinstance<I>(other))
                return pair(i).equal(pair(other.cast<I>()));
            // Python's == between the tuple and any other object: a list [1, 30] or an int gives
            // False, not NotImplemented.
            return pair(i).equal(other);
        })
        .def("__hash__", [pair](const I& i) { return py::hash(pair(i)); })
        .def("__repr__", [](const I& i) {
            // Shows, for example, "KvFrameInterval(1/30)".
            return py::str("KvFrameInterval({}/{})").format(i.numerator, i.denominator);
        });
}

// `discrete` is a new list of the intervals at each reading.
void RegisterFrameIntervals(py::module_& m)
{
    using I = KvFrameIntervals;
    py::class_<I>(m, "KvFrameIntervals")
        .def_readonly("type", &I::type)
        .def_property_readonly("discrete",
                               [](const I& i) {
                                   // Builds a new list on each reading; appending to it or
                                   // removing from it leaves the record unchanged.
                                   py::list list;
                                   for (const KvFrameInterval& interval : i.discrete)
                                       list.append(py::cast(interval));
                                   return list;
                               })
        .def_readonly("min", &I::min)
        .def_readonly("max", &I::max)
        .def_readonly("step", &I::step);
}

// One row of a camera's formats: the format and its frame interval as the driver gives it.
void RegisterFormatEntry(py::module_& m)
{
    using E = KvFormatEntry;
    py::class_<E>(m, "KvFormatEntry")
        .def_readonly("format", &E::format)
        .def_readonly("interval", &E::interval)
        .def("__repr__", [](const E& e) {
            // KvImageFormatName turns the format value into its text, followed by the size as WxH
            // and the interval as numerator/denominator.
            return py::str("KvFormatEntry({} {}x{} {}/{})")
                .format(KvImageFormatName(e.format.format), e.format.width, e.format.height, e.interval.numerator,
                        e.interval.denominator);
        });
}

// The driver's answer for one format: V4L2 enumeration values as ints.
void RegisterFormatDetails(py::module_& m)
{
    using D = KvFormatDetails;
    // No constructor is bound; every field is a read-only copy of the driver's value.
    py::class_<D>(m, "KvFormatDetails")
        .def_readonly("fourcc", &D::fourcc)
        .def_readonly("field", &D::field)
        .def_readonly("colorspace", &D::colorspace)
        .def_readonly("ycbcrEncoding", &D::ycbcrEncoding)
        .def_readonly("quantization", &D::quantization)
        .def_readonly("transferFunction", &D::transferFunction)
        .def_readonly("pixelAspect", &D::pixelAspect)
        .def_readonly("bytesPerLine", &D::bytesPerLine)
        .def_readonly("sizeImage", &D::sizeImage);
}

// A frame size compares equal to another of the same width and height and to the tuple
// (width, height).
void RegisterFrameSize(py::module_& m)
{
    using S = KvFrameSize;
    // The same tuple scheme as KvFrameInterval: KvFrameSize 640x480 equals (640, 480) and hashes
    // like it.
    const auto pair = [](const S& s) { return py::make_tuple(s.width, s.height); };
    py::class_<S>(m, "KvFrameSize")
        .def_readonly("width", &S::width)
        .def_readonly("height", &S::height)
        .def("__eq__", [pair](const S& s, const py::object& other) {
            // Two sizes compare by width and height; any other object is compared as the tuple, so
            // non-tuples give False.
            if (py::isinstance<S>(other))
                return pair(s).equal(pair(other.cast<S>()));
            return pair(s).equal(other);
        })
        .def("__hash__", [pair](const S& s) { return py::hash(pair(s)); })
        .def("__repr__", [](const S& s) { return py::str("KvFrameSize({}x{})").format(s.width, s.height); });
}

// `discrete` is a new list of the sizes at each reading.
void RegisterFrameSizes(py::module_& m)
{
    using S = KvFrameSizes;
    py::class_<S>(m, "KvFrameSizes")
        .def_readonly("type", &S::type)
        .def_property_readonly("discrete",
                               [](const S& s) {
                                   // A fresh list on each reading, as with
                                   // KvFrameIntervals.discrete; each element is a copy of the
                                   // size.
                                   py::list list;
                                   for (const KvFrameSize& size : s.discrete)
                                       list.append(py::cast(size));
                                   return list;
                               })
        .def_readonly("min", &S::min)
        .def_readonly("max", &S::max)
        .def_readonly("step", &S::step);
}

}  // namespace kvpy
