// The bytes of a picture file: PPM (P6, or P5 for grey) and PNG (libpng, at a chosen
// compression level).
#pragma once

#include <string>

#include "capture/Picture.h"

namespace kavelo {

class PictureFile {
public:
    // Level 1 is the fast one: the Sub filter, then zlib's run-length matching and Huffman codes
    // only. 0 stores the pixels uncompressed; 2 to 9 are zlib's levels with adaptive filters.
    static constexpr int kFastPngLevel = 1;
    // The level .png files are written with: the fast one, so that a 1080p stream keeps up as far
    // as this machine allows (see bench/kavelo_png.cpp).
    static constexpr int kDefaultPngLevel = kFastPngLevel;

    static void Ppm(const Picture& picture, std::string& bytes);
    // False when libpng reports a failure (out of memory).
    static bool Png(const Picture& picture, int level, std::string& bytes);
};

}  // namespace kavelo
