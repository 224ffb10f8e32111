// A viewer's snapshot of a camera's newest frame as a PNG file: raw frames converted as
// `kavelo capture` converts them (Picture), MJPG frames decoded (libturbojpeg) into RGB first.
#pragma once

#include <string>

#include "view/CameraFeed.h"

namespace kavelo {

class Snapshot {
public:
    // The PNG file of `raw` into `bytes`; false with `error` saying why.
    static bool Png(const CameraFeed::Raw& raw, std::string& bytes, std::string& error);
};

}  // namespace kavelo
