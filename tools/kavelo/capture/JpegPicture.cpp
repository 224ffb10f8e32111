/*
 * Makes JPEG bytes from a raw frame with one turbojpeg compressor per object. encode checks the
 * frame's length and picks a path by format. YUY2, UYVY and NV12 are rescaled through the range
 * tables into planes_ and compressed as YUV planes; the RGB-family formats are compressed straight
 * from their pixels. Room sizes out_ for the largest possible result, so turbojpeg writes there
 * without reallocating, and take copies the result or stores the library's error. planes_ and out_
 * are reused from frame to frame, so an object serves one thread at a time.
 */
#include "capture/JpegPicture.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>

#include "capture/Picture.h"

namespace kavelo {

namespace {

// A camera's limited-range sample to the full range of a JPEG file, by table.
struct RangeTables {
    std::array<uint8_t, 256> luma{};
    std::array<uint8_t, 256> chroma{};

    RangeTables()
    {
        for (int i = 0; i < 256; ++i) {
            // (i - 16) * 255 / 219, rounded by adding half the divisor. Example: 16 gives 0, 235
            // gives 111909 / 438 = 255, and 0 gives -18, which is clamped to 0.
            luma[i] = static_cast<uint8_t>(std::clamp(((i - 16) * 255 * 2 + 219) / (219 * 2), 0, 255));
            const int c = (i - 128) * 255;
            // (i - 128) * 255 / 224 around 128, rounded away from zero by ±112. Example: 240 gives
            // 128 + 28672 / 224 = 256, clamped to 255; 16 gives 0; 128 stays 128.
            chroma[i] = static_cast<uint8_t>(std::clamp(128 + (c >= 0 ? c + 112 : c - 112) / 224, 0, 255));
        }
    }
};

const RangeTables& Tables()
{
    // Built once, on first use; C++ makes the initialisation of a function-local static
    // thread-safe.
    static const RangeTables tables;
    return tables;
}

}  // namespace

struct JpegPicture::Handle {
    // Can be null; encode checks for that before every use.
    tjhandle compressor = tjInitCompress();
    ~Handle()
    {
        if (compressor)
            tjDestroy(compressor);
    }
};

JpegPicture::JpegPicture() : handle_(std::make_unique<Handle>()) {}

JpegPicture::~JpegPicture() = default;

bool JpegPicture::Converts(KV_IMAGE_FORMAT format)
{
    return Picture::Converts(format);
}

bool JpegPicture::encode(KV_IMAGE_FORMAT format, int width, int height, const uint8_t* frame, size_t size, int quality,
                         std::string& bytes)
{
    error_.clear();
    if (!handle_->compressor) {
        error_ = "no JPEG compressor (out of memory)";
        return false;
    }
    // FrameBytes is called only with positive sizes, and a result of 0 is refused the same way as
    // a short frame.
    const size_t needed = width > 0 && height > 0 ? Picture::FrameBytes(format, width, height) : 0;
    if (needed == 0 || width <= 0 || height <= 0 || size < needed) {
        error_ = "the frame is shorter than a picture";
        return false;
    }
    switch (format) {
    case KV_IMAGE_FORMAT_YUY2: return fromPackedYuv(frame, width, height, false, quality, bytes);
    case KV_IMAGE_FORMAT_UYVY: return fromPackedYuv(frame, width, height, true, quality, bytes);
    case KV_IMAGE_FORMAT_NV12: return fromNv12(frame, width, height, quality, bytes);
    case KV_IMAGE_FORMAT_RGB: return fromPixels(frame, width, height, TJPF_RGB, quality, bytes);
    case KV_IMAGE_FORMAT_BGR: return fromPixels(frame, width, height, TJPF_BGR, quality, bytes);
    case KV_IMAGE_FORMAT_BGRA: return fromPixels(frame, width, height, TJPF_BGRA, quality, bytes);
    default: return fromPixels(frame, width, height, TJPF_BGRX, quality, bytes);
    }
}

// YUY2 (Y0 U Y1 V) and UYVY (U Y0 V Y1) into 4:2:2 planes.
bool JpegPicture::fromPackedYuv(const uint8_t* frame, int width, int height, bool uyvy, int quality,
                                std::string& bytes)
{
    const RangeTables& tables = Tables();
    const size_t w = static_cast<size_t>(width);
    // An odd width rounds up: width 5 gives 3 pairs, 12 bytes a row, and the last pair's second Y
    // is skipped at the check below.
    const size_t pairs = (w + 1) / 2;
    const size_t h = static_cast<size_t>(height);
    planes_[0].resize(w * h);
    planes_[1].resize(pairs * h);
    planes_[2].resize(pairs * h);
    // Byte offsets within each 4-byte pair.
    const int y0 = uyvy ? 1 : 0;
    const int y1 = uyvy ? 3 : 2;
    const int u = uyvy ? 0 : 1;
    const int v = uyvy ? 2 : 3;
    for (size_t row = 0; row < h; ++row) {
        // Rows are read as packed: exactly pairs * 4 bytes each, with no padding.
        const uint8_t* in = frame + row * pairs * 4;
        uint8_t* luma = planes_[0].data() + row * w;
        uint8_t* cb = planes_[1].data() + row * pairs;
        uint8_t* cr = planes_[2].data() + row * pairs;
        for (size_t x = 0; x < pairs; ++x, in += 4) {
            luma[2 * x] = tables.luma[in[y0]];
            if (2 * x + 1 < w)
                luma[2 * x + 1] = tables.luma[in[y1]];
            cb[x] = tables.chroma[in[u]];
            cr[x] = tables.chroma[in[v]];
        }
    }
    return compressPlanes(width, height, TJSAMP_422, quality, bytes);
}

// NV12: the Y plane, then Cb and Cr interleaved at half the size both ways, into 4:2:0 planes.
bool JpegPicture::fromNv12(const uint8_t* frame, int width, int height, int quality, std::string& bytes)
{
    const RangeTables& tables = Tables();
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    // Odd sizes round up: a 5×3 frame has a 3×2 chroma plane.
    const size_t halfWidth = (w + 1) / 2;
    const size_t halfHeight = (h + 1) / 2;
    planes_[0].resize(w * h);
    planes_[1].resize(halfWidth * halfHeight);
    planes_[2].resize(halfWidth * halfHeight);
    std::transform(frame, frame + w * h, planes_[0].begin(), [&](uint8_t y) { return tables.luma[y]; });
    // The interleaved plane follows the Y plane directly, Cb then Cr in each pair.
    const uint8_t* chroma = frame + w * h;
    for (size_t i = 0; i < halfWidth * halfHeight; ++i) {
        planes_[1][i] = tables.chroma[chroma[2 * i]];
        planes_[2][i] = tables.chroma[chroma[2 * i + 1]];
    }
    return compressPlanes(width, height, TJSAMP_420, quality, bytes);
}

bool JpegPicture::compressPlanes(int width, int height, int subsampling, int quality, std::string& bytes)
{
    const unsigned char* planes[3] = {planes_[0].data(), planes_[1].data(), planes_[2].data()};
    const int chromaWidth = (width + 1) / 2;
    // The strides match the plane widths filled in by fromPackedYuv and fromNv12.
    const int strides[3] = {width, chromaWidth, chromaWidth};
    unsigned char* data = Room(width, height, subsampling);
    // The room's size goes in as the buffer length; with TJFLAG_NOREALLOC turbojpeg may not grow
    // the buffer.
    unsigned long length = out_.size();
    const int failed = tjCompressFromYUVPlanes(handle_->compressor, planes, width, strides, height, subsampling, &data,
                                               &length, quality, TJFLAG_FASTDCT | TJFLAG_NOREALLOC);
    return take(failed, data, length, bytes);
}

bool JpegPicture::fromPixels(const uint8_t* frame, int width, int height, int pixelFormat, int quality,
                             std::string& bytes)
{
    unsigned char* data = Room(width, height, TJSAMP_420);
    unsigned long length = out_.size();
    // A pitch of 0 makes turbojpeg take each row as width times the pixel size.
    const int failed = tjCompress2(handle_->compressor, frame, width, 0, height, pixelFormat, &data, &length,
                                   TJSAMP_420, quality, TJFLAG_FASTDCT | TJFLAG_NOREALLOC);
    return take(failed, data, length, bytes);
}

// Room for the largest JPEG file of a picture, kept from frame to frame: the compressor writes into
// it and allocates nothing.
unsigned char* JpegPicture::Room(int width, int height, int subsampling)
{
    const unsigned long most = tjBufSize(width, height, subsampling);
    // tjBufSize returns -1 on invalid arguments; in that case out_ is left as it is.
    if (most != static_cast<unsigned long>(-1) && out_.size() < most)
        out_.resize(most);
    return out_.data();
}

// The compressed bytes (in out_) into `bytes`.
bool JpegPicture::take(int failed, unsigned char* data, unsigned long length, std::string& bytes)
{
    if (failed == 0)
        bytes.assign(reinterpret_cast<const char*>(data), length);
    else
        error_ = tjGetErrorStr2(handle_->compressor);
    return failed == 0;
}

}  // namespace kavelo
