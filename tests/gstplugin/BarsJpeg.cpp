/*
 * Renders the demonstration colour bars as a baseline JPEG and keeps one per frame size. Get looks
 * the size up in a process-wide map under a mutex and calls Encode only the first time that size
 * is asked for. Encode draws each pixel with DemoPixel and no caption, converts it to RGB with
 * ToRgb, and compresses the result with turbojpeg.
 */
#include "BarsJpeg.h"

#include <turbojpeg.h>

#include <algorithm>
#include <string>

#include "DemoPicture.h"

namespace kvfake {
namespace {

uint8_t Clamp(double value)
{
    // Adding 0.5 rounds to the nearest byte before truncation, and the clamp keeps out-of-gamut
    // values in range, so 260.3 becomes 255.
    return static_cast<uint8_t>(std::clamp(value + 0.5, 0.0, 255.0));
}

// BT.601 limited-range YCbCr to full-range RGB, as a viewer shows the raw frames' colours.
void ToRgb(const YCbCr& c, uint8_t* rgb)
{
    // For white {235,128,128}, y is 1.164 × 219 = 254.9 and both chroma terms are 0, so all three
    // channels round to 255.
    const double y = 1.164 * (c.y - 16);
    const double cb = c.cb - 128;
    const double cr = c.cr - 128;
    rgb[0] = Clamp(y + 1.596 * cr);
    rgb[1] = Clamp(y - 0.392 * cb - 0.813 * cr);
    rgb[2] = Clamp(y + 2.017 * cb);
}

// Releases a turbojpeg handle when it leaves scope.
struct TjHandle {
    tjhandle handle = tjInitCompress();
    ~TjHandle()
    {
        if (handle)
            tjDestroy(handle);
    }
};

}  // namespace

std::shared_ptr<const std::vector<uint8_t>> BarsJpeg::Get(size_t width, size_t height)
{
    static std::mutex mutex;
    static std::map<std::pair<size_t, size_t>, std::shared_ptr<const std::vector<uint8_t>>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    // operator[] inserts a null pointer for a new size. An empty vector from a failed Encode is
    // still a non-null entry, so that size is never encoded again.
    auto& entry = cache[{width, height}];
    if (!entry)
        entry = std::make_shared<const std::vector<uint8_t>>(Encode(width, height));
    return entry;
}

std::vector<uint8_t> BarsJpeg::Encode(size_t width, size_t height)
{
    // The bound keeps width * height * 3 and the int casts below in range.
    if (width == 0 || height == 0 || width > 16384 || height > 16384)
        return {};
    const std::string noCaption;
    // With no characters and an empty caption, the lower third is only the caption background.
    const CaptionLayout layout = LayoutCaption(width, height, 0);
    std::vector<uint8_t> rgb(width * height * 3);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
            ToRgb(DemoPixel(x, y, width, height, noCaption, layout), &rgb[(y * width + x) * 3]);

    // The handle is destroyed on every return path below.
    TjHandle tj;
    if (!tj.handle)
        return {};
    // tjCompress2 allocates the output buffer itself because jpeg starts null. Pitch 0 means
    // tightly packed rows of width * 3 bytes.
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    // 4:2:2 chroma, as the MJPG streams of USB cameras carry it.
    const int failed = tjCompress2(tj.handle, rgb.data(), static_cast<int>(width), 0, static_cast<int>(height), TJPF_RGB,
                                   &jpeg, &jpegSize, TJSAMP_422, 90, TJFLAG_ACCURATEDCT);
    std::vector<uint8_t> bytes;
    if (!failed && jpeg)
        bytes.assign(jpeg, jpeg + jpegSize);
    tjFree(jpeg);
    return bytes;
}

}  // namespace kvfake
