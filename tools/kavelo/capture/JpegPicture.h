// The bytes of a .jpg file made from a raw frame with libturbojpeg. Packed 4:2:2 frames (YUY2,
// UYVY) and NV12 go in as YUV planes (4:2:2 and 4:2:0), so no RGB conversion is made: only their
// samples are spread from the camera's limited range (Y 16-235, Cb/Cr 16-240) to the full range a
// JPEG file holds. RGB, BGR, BGRA and BGRX frames are compressed from their pixels, 4:2:0.
//
// One compressor per object; an object is used by one thread at a time (one per encoding worker).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KvTypes.h"

namespace kavelo {

class JpegPicture {
public:
    static constexpr int kDefaultQuality = 90;

    JpegPicture();
    ~JpegPicture();
    JpegPicture(const JpegPicture&) = delete;
    JpegPicture& operator=(const JpegPicture&) = delete;

    // Whether frames of `format` make a .jpg (YUY2, UYVY, NV12, RGB, BGR, BGRA, BGRX).
    static bool Converts(KV_IMAGE_FORMAT format);

    // The JPEG file of one frame at `quality` (1-100) into `bytes`. False when the format does
    // not convert, `size` is shorter than a frame, or the compressor fails (`error()` says why).
    bool encode(KV_IMAGE_FORMAT format, int width, int height, const uint8_t* frame, size_t size, int quality,
                std::string& bytes);
    const std::string& error() const { return error_; }

private:
    bool fromPackedYuv(const uint8_t* frame, int width, int height, bool uyvy, int quality, std::string& bytes);
    bool fromNv12(const uint8_t* frame, int width, int height, int quality, std::string& bytes);
    bool fromPixels(const uint8_t* frame, int width, int height, int pixelFormat, int quality, std::string& bytes);
    bool compressPlanes(int width, int height, int subsampling, int quality, std::string& bytes);
    unsigned char* Room(int width, int height, int subsampling);
    bool take(int failed, unsigned char* data, unsigned long length, std::string& bytes);

    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::vector<uint8_t> planes_[3];  // Y, Cb, Cr, full range
    std::vector<unsigned char> out_;  // the compressed file
    std::string error_;
};

}  // namespace kavelo
