/*
 * Turns a Picture into the bytes of an image file, held in a std::string: a PPM header followed by
 * the raw rows, or PNG through libpng's write callbacks. Png creates the libpng structures,
 * EncodePng sets its error jump and writes header and rows into the string, and Png destroys the
 * structures whichever way the encoding ended.
 */
#include "capture/PictureFile.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>

namespace kavelo {

namespace {

void AppendBytes(png_structp png, png_bytep data, png_size_t length)
{
    // The I/O pointer is the std::string handed to png_set_write_fn in EncodePng, so each chunk
    // libpng writes lands at the end of that string.
    auto* bytes = static_cast<std::string*>(png_get_io_ptr(png));
    bytes->append(reinterpret_cast<const char*>(data), length);
}

void NoFlush(png_structp) {}

// libpng's failures end with a jump back into EncodePng; nothing with a destructor lives between.
void OnPngError(png_structp png, png_const_charp)
{
    // An error handler must not return to libpng; this jumps to the setjmp in EncodePng, which
    // then returns false with the bytes written so far left in the string.
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

bool EncodePng(png_structp png, png_infop info, const Picture& picture, int level, std::string* bytes)
{
    // setjmp returns 0 when first set up and nonzero when OnPngError jumps back here.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, bytes, AppendBytes, NoFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                 picture.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level);
    if (level == PictureFile::kFastPngLevel) {
        // A camera's noise defeats zlib's search for matches: after the Sub filter, runs and
        // Huffman codes alone make files smaller than level 9 does, several times faster.
        png_set_compression_strategy(png, Z_RLE);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    } else {
        // Level 0 stores rows unfiltered; levels 2 to 9 let libpng pick among all filters row by
        // row.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, level == 0 ? PNG_FILTER_NONE : PNG_ALL_FILTERS);
    }
    png_write_info(png, info);
    // One byte per channel: a 640-wide RGB picture has rows of 1920 bytes, a grey one rows of 640.
    const size_t stride = static_cast<size_t>(picture.width) * picture.channels;
    for (int row = 0; row < picture.height; ++row)
        png_write_row(png, const_cast<png_bytep>(picture.pixels.data() + row * stride));
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

void PictureFile::Ppm(const Picture& picture, std::string& bytes)
{
    // For example, a 640 x 480 RGB picture gets "P6\n640 480\n255\n" and then its pixel bytes as
    // they are.
    bytes = std::string(picture.channels == 1 ? "P5\n" : "P6\n") + std::to_string(picture.width) + " " +
            std::to_string(picture.height) + "\n255\n";
    bytes.append(reinterpret_cast<const char*>(picture.pixels.data()), picture.pixels.size());
}

bool PictureFile::Png(const Picture& picture, int level, std::string& bytes)
{
    bytes.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    // EncodePng runs only when the info struct was created; otherwise the result is false.
    const bool done = info != nullptr && EncodePng(png, info, picture, level, &bytes);
    // The info pointer is passed only when it exists, so a failed png_create_info_struct still
    // frees the write struct.
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return done;
}

}  // namespace kavelo
