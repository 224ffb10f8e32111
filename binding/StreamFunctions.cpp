// Stream family: formats, streaming and frames. A frame comes back as a uint8 array that owns
// exactly the delivered bytes.
#include "BindingSupport.h"

#include "FrameMemory.h"
#include "api/KvStreamInternal.h"

#include <utility>

namespace kvpy {
namespace {

// Bytes per pixel of the receiving buffer: exact for the 32-bit formats, an upper bound for the
// others (packed YUV and RGB16 use 2, NV12 1.5, MJPG less).
// A format the library passes through by its fourcc (any value beyond the named ones) gets 4, the
// widest of the raw layouts it may be.
size_t BytesPerPixel(KV_IMAGE_FORMAT format)
{
    const bool named = format >= KV_IMAGE_FORMAT_NONE && format <= KV_IMAGE_FORMAT_RGB;
    return (!named || format == KV_IMAGE_FORMAT_BGRA || format == KV_IMAGE_FORMAT_BGRX) ? 4 : 3;
}

py::tuple PyKvGetFormatList(CameraRef c) { return QueryCamera(&KvGetFormatList, std::move(c)); }

// The frame is fetched straight into the new array's memory, which the library never fills beyond
// the array's size; the array is then cut to the delivered length. Nothing else reads the bytes
// behind the frame, so they are not cleared first. Width x height 0 allocates nothing, and the
// library refuses to deliver into no buffer.
struct FrameBuffer {
    size_t capacity;
    py::array_t<uint8_t> array;
    uint8_t* data;
};

FrameBuffer NewFrameBuffer(const KvFormat& format)
{
    const size_t capacity = size_t{format.width} * format.height * BytesPerPixel(format.format);
    py::array_t<uint8_t> frame = capacity ? NewFrameArray(capacity) : py::array_t<uint8_t>(0);
    uint8_t* data = capacity ? frame.mutable_data() : nullptr;
    return {capacity, std::move(frame), data};
}

// The status and the frame cut to the delivered size; an empty array for a failed fetch.
std::pair<KV_CAPTURE_RESULT, py::array_t<uint8_t>> DeliveredFrame(int result, FrameBuffer& frame, int32_t size)
{
    const auto status = static_cast<KV_CAPTURE_RESULT>(result);
    if (result != KV_SUCCESS)
        return {status, py::array_t<uint8_t>(0)};
    if (static_cast<size_t>(size) != frame.capacity)
        frame.array.resize({static_cast<py::ssize_t>(size)});
    return {status, std::move(frame.array)};
}

// The frame is fetched only when `format` is the one the camera streams (its image format and
// size): frames of another format are never handed out under its name (KV_OTHER_ERROR, logged).
// The fetch waits in slices (FetchInSlices), so that Ctrl-C ends it.
std::pair<KV_CAPTURE_RESULT, py::array_t<uint8_t>> FetchAs(CameraRef camera, uint16_t timeoutMs,
                                                          const KvFormat& format, const char* function,
                                                          KvFrameInfo& info)
{
    FrameBuffer frame = NewFrameBuffer(format);
    const int result = FetchInSlices(timeoutMs, [&](uint16_t slice) {
        return sdkinternal::GetImageInto(camera, format, function, frame.data, frame.capacity, &info, slice);
    });
    return DeliveredFrame(result, frame, info.size);
}

py::tuple PyKvGetImage(CameraRef camera, uint16_t timeoutMs, const KvFormat& format)
{
    KvFrameInfo info;
    auto delivered = FetchAs(std::move(camera), timeoutMs, format, "KvGetImage", info);
    return py::make_tuple(delivered.first, std::move(delivered.second));
}

// As PyKvGetImage, with the frame's record (its size, sequence number and capture time in
// nanoseconds; -1 for what the source does not give). A failed fetch answers an empty array and
// the record as the library left it.
py::tuple PyKvGetImageWithInfo(CameraRef camera, uint16_t timeoutMs, const KvFormat& format)
{
    KvFrameInfo info;
    auto delivered = FetchAs(std::move(camera), timeoutMs, format, "KvGetImageWithInfo", info);
    return py::make_tuple(delivered.first, std::move(delivered.second), info);
}

int PyKvSetFormat(CameraRef camera, const KvFormat& format)
{
    return Unlocked([&] {
        return KvSetFormat(std::move(camera), format);
    });
}

// (status, KvFrameIntervals) of the format's image format and size; an empty record on failure.
py::tuple PyKvGetFrameIntervals(CameraRef camera, const KvFormat& format)
{
    KvFrameIntervals intervals;
    const int status = Unlocked([&] { return KvGetFrameIntervals(std::move(camera), format, intervals); });
    return py::make_tuple(status, std::move(intervals));
}

// (status, KvFrameSizes) of an image format; an empty record on failure.
py::tuple PyKvGetFrameSizes(CameraRef camera, KV_IMAGE_FORMAT format)
{
    KvFrameSizes sizes;
    const int status = Unlocked([&] { return KvGetFrameSizes(std::move(camera), format, sizes); });
    return py::make_tuple(status, std::move(sizes));
}

// (status, list of KvFormatEntry): the camera's formats with their intervals as fractions.
py::tuple PyKvGetFormatEntries(CameraRef c) { return QueryCamera(&KvGetFormatEntries, std::move(c)); }

// (status, KvFormat) of entry `index` of the format list; a zero-filled record on failure.
py::tuple PyKvGetFormatAt(CameraRef camera, size_t index)
{
    KvFormat format;
    const int status = Unlocked([&] { return KvGetFormatAt(std::move(camera), index, format); });
    return py::make_tuple(status, format);
}

// (status, KvFormatDetails) of one format and size; a zero-filled record on failure.
py::tuple PyKvGetFormatDetails(CameraRef camera, const KvFormat& format)
{
    KvFormatDetails details;
    const int status = Unlocked([&] { return KvGetFormatDetails(std::move(camera), format, details); });
    return py::make_tuple(status, details);
}

int PyKvSetFormatInterval(CameraRef camera, const KvFormat& format, const KvFrameInterval& interval)
{
    return Unlocked([&] { return KvSetFormatInterval(std::move(camera), format, interval); });
}

uint32_t PyKvImageFormatFourcc(KV_IMAGE_FORMAT format) { return KvImageFormatFourcc(format); }

std::string PyKvImageFormatName(KV_IMAGE_FORMAT format) { return KvImageFormatName(format); }

}  // namespace

std::vector<FunctionEntry> StreamFunctions()
{
    return {
        Bind(15, "KvGetFormatList", "Get supported format list", &PyKvGetFormatList, "camera"),
        Bind(16, "KvSetFormat", "Set camera format", &PyKvSetFormat, "camera", "format"),
        Bind(17, "KvStartStreaming", "Start camera streaming", Released<&KvStartStreaming>, "camera"),
        Bind(18, "KvStopStreaming", "Stop camera streaming", Released<&KvStopStreaming>, "camera"),
        BindFetch(19, "KvGetImage", "Get camera image", &PyKvGetImage, "camera", "timeoutMs", "format"),
        BindFetch(81, "KvGetImageWithInfo", "Get camera image with its sequence number and capture time",
             &PyKvGetImageWithInfo, "camera", "timeoutMs", "format"),
        // Numbered after the functions bound before it, whatever their count.
        Bind(190, "KvGetFrameIntervals", "Get the frame intervals of a format's size as fractions",
             &PyKvGetFrameIntervals, "camera", "format"),
        Bind(193, "KvGetFormatEntries", "Get the formats with their frame intervals as fractions",
             &PyKvGetFormatEntries, "camera"),
        Bind(194, "KvSetFormatInterval", "Set camera format at exactly one of its frame intervals",
             &PyKvSetFormatInterval, "camera", "format", "interval"),
        Bind(195, "KvGetFormatDetails", "Get how the driver would deliver a format", &PyKvGetFormatDetails,
             "camera", "format"),
        Bind(196, "KvImageFormatFourcc", "Get the V4L2 fourcc of an image format", &PyKvImageFormatFourcc,
             "format"),
        Bind(197, "KvImageFormatName", "Get the name of an image format", &PyKvImageFormatName, "format"),
        Bind(198, "KvGetFrameSizes", "Get the frame sizes of an image format as the driver gives them",
             &PyKvGetFrameSizes, "camera", "format"),
        Bind(199, "KvGetFormatAt", "Get one entry of the format list, the driver asked no further than it",
             &PyKvGetFormatAt, "camera", "index"),
    };
}

}  // namespace kvpy
