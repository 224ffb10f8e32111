// The bytes of a picture file: PPM (P6, or P5 for grey) and PNG (libpng, at a chosen
// compression level).
#pragma once

#include <string>

#include "Picture.h"

namespace kavelo {

class PictureFile {
public:
    // The zlib level .png files are written with: the fastest that still compresses, so that a
    // 1080p stream keeps up (see bench/kavelo_capture.cpp).
    static constexpr int kDefaultPngLevel = 1;

    static void Ppm(const Picture& picture, std::string& bytes);
    // False when libpng reports a failure (out of memory).
    static bool Png(const Picture& picture, int level, std::string& bytes);
};

}  // namespace kavelo
