/*
 * Turns a camera's newest raw frame into PNG bytes for a snapshot. An MJPG frame is decoded by
 * libturbojpeg into 8-bit RGB, and any other format goes through Picture::FromFrame.
 * PictureFile::Png then encodes the resulting Picture. Every failure puts a reason in `error` and
 * returns false.
 */
#include "view/Snapshot.h"

#include <turbojpeg.h>

#include <memory>

#include "capture/Picture.h"
#include "capture/PictureFile.h"

namespace kavelo {

namespace {

// Deleter that lets unique_ptr destroy the decompressor handle on every return path of DecodeJpeg,
// the failures included.
struct TjFree {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// Reads the header first to learn the size, then decodes the whole frame at full scale into
// tightly packed RGB rows.
bool DecodeJpeg(const CameraFeed::Raw& raw, Picture& picture, std::string& error)
{
    const std::unique_ptr<void, TjFree> handle(tjInitDecompress());
    if (!handle) {
        error = "no JPEG decoder";
        return false;
    }
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    auto* data = const_cast<unsigned char*>(raw.bytes->data());
    const auto size = static_cast<unsigned long>(raw.size);
    if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) != 0 ||
        width <= 0 || height <= 0) {
        error = std::string("the camera's JPEG frame does not decode: ") + tjGetErrorStr2(handle.get());
        return false;
    }
    picture.width = width;
    picture.height = height;
    picture.channels = 3;
    // Three bytes per pixel, so 640x480 needs 921600 bytes; width is cast to size_t first, so the
    // product is computed in size_t rather than int.
    picture.pixels.resize(static_cast<size_t>(width) * height * 3);
    // A pitch of 0 makes the library use width times the pixel size, which matches the packed rows
    // sized above.
    if (tjDecompress2(handle.get(), data, size, picture.pixels.data(), width, 0, height, TJPF_RGB, 0) != 0) {
        error = std::string("the camera's JPEG frame does not decode: ") + tjGetErrorStr2(handle.get());
        return false;
    }
    return true;
}

}  // namespace

bool Snapshot::Png(const CameraFeed::Raw& raw, std::string& bytes, std::string& error)
{
    // A feed that has kept no frame yet has no bytes to convert.
    if (!raw.bytes) {
        error = "no frame yet";
        return false;
    }
    Picture picture;
    const KvFormat& format = raw.format;
    if (format.format == KV_IMAGE_FORMAT_MJPG) {
        if (!DecodeJpeg(raw, picture, error))
            return false;
    } else if (!Picture::FromFrame(format.format, static_cast<int>(format.width), static_cast<int>(format.height),
                                   raw.bytes->data(), raw.size, picture)) {
        error = "frames of this format make no picture";
        return false;
    }
    if (!PictureFile::Png(picture, PictureFile::kDefaultPngLevel, bytes)) {
        error = "the PNG file could not be made";
        return false;
    }
    return true;
}

}  // namespace kavelo
