/*
 * Makes the camera's test pictures on demand and caches them in made_, keyed by the compressed
 * flag and by width and height. frame() builds a missing picture once with yuy2() or jpeg(). Both
 * take their samples from the same position-dependent functions, so an MJPG picture is the YUY2
 * pattern compressed.
 */
#include "FrameSource.h"

#include <turbojpeg.h>

#include <cstdio>
#include <memory>

namespace {

// Luma, and the two chroma samples of a pixel pair, at a place of the picture.
std::uint8_t Luma(int x, int y)
{
    // Luma stays within 16 to 235; Luma(1, 2) = 16 + (3 + 14) % 220 = 33.
    return static_cast<std::uint8_t>(16 + (x * 3 + y * 7) % 220);
}

// Chroma stays within 32 to 223.
std::uint8_t Cb(int pair, int y)
{
    return static_cast<std::uint8_t>(32 + (pair * 5 + y) % 192);
}

std::uint8_t Cr(int pair, int y)
{
    return static_cast<std::uint8_t>(32 + (pair + y * 3) % 192);
}

}  // namespace

const std::vector<std::uint8_t>& FrameSource::frame(const StreamFormat& format, const FrameSize& size)
{
    const auto key = std::make_pair(format.compressed, std::make_pair(int(size.width), int(size.height)));
    auto found = made_.find(key);
    // A failed jpeg() is cached as its empty result too, so it is made and reported only once.
    // std::map nodes do not move, so the returned reference stays valid after later insertions.
    if (found == made_.end())
        found = made_.emplace(key, format.compressed ? jpeg(size) : yuy2(size)).first;
    return found->second;
}

std::vector<std::uint8_t> FrameSource::yuy2(const FrameSize& size)
{
    std::vector<std::uint8_t> picture;
    picture.reserve(static_cast<std::size_t>(size.width) * size.height * 2);
    for (int y = 0; y < size.height; ++y) {
        // Each step writes two pixels in Y0 Cb Y1 Cr order, 4 bytes per pair, so 640x480 gives
        // 614400 bytes.
        for (int x = 0; x < size.width; x += 2) {
            picture.insert(picture.end(), {Luma(x, y), Cb(x / 2, y), Luma(x + 1, y), Cr(x / 2, y)});
        }
    }
    return picture;
}

std::vector<std::uint8_t> FrameSource::jpeg(const FrameSize& size)
{
    // The pattern as planar 4:2:2 (Y, then Cb and Cr at half width).
    const int width = size.width;
    const int height = size.height;
    std::vector<std::uint8_t> planes(static_cast<std::size_t>(width) * height * 2);
    std::uint8_t* luma = planes.data();
    std::uint8_t* cb = luma + width * height;
    // The Cb and Cr planes each hold width/2 samples a row, so the three planes fill exactly
    // width*height*2 bytes.
    std::uint8_t* cr = cb + (width / 2) * height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            luma[y * width + x] = Luma(x, y);
        for (int pair = 0; pair < width / 2; ++pair) {
            cb[y * (width / 2) + pair] = Cb(pair, y);
            cr[y * (width / 2) + pair] = Cr(pair, y);
        }
    }
    std::unique_ptr<void, int (*)(tjhandle)> compressor(tjInitCompress(), tjDestroy);
    unsigned char* out = nullptr;
    unsigned long length = 0;
    // The arguments are row padding 1 (no alignment), 4:2:2 subsampling and quality 85, with the
    // output buffer allocated by the library.
    if (!compressor ||
        tjCompressFromYUV(compressor.get(), planes.data(), width, 1, height, TJSAMP_422, &out, &length, 85, 0) != 0) {
        std::fprintf(stderr, "usbip: the %dx%d MJPG picture: %s\n", width, height, tjGetErrorStr2(compressor.get()));
        tjFree(out);
        return {};
    }
    // The library's buffer is copied into a vector and then released with tjFree, since the
    // compressor allocated it.
    std::vector<std::uint8_t> picture(out, out + length);
    tjFree(out);
    return picture;
}
