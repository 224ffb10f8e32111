// The rows of one plane of a raw video frame packed: the plane's rows back to back, each as long
// as its widest component row (the components of a plane interleave: a YUY2 pixel pair, the U and
// V bytes of NV12's second plane) and as many as its tallest component has. The layout is given
// as GStreamer's video library describes a format: the plane of each component, its pixel stride
// in bytes and its horizontal and vertical subsampling as shifts. The library's frame copies,
// kavelosrc and kavelo all ask this one place.
#pragma once

#include <cstddef>

#include "kavelo-base/KvBaseExport.h"

namespace kvbase {

class KAVELO_BASE_API PackedRows {
public:
    // A format's components at a frame size; each array holds `components` entries.
    struct Layout {
        unsigned components;
        const unsigned* plane;
        const int* pixelStride;
        const unsigned* widthShift;
        const unsigned* heightShift;
        int width;
        int height;  // of one field, for a stream of alternating fields
    };

    // The packed rows of `plane`; none (0 bytes, 0 rows) for a plane no component lies in.
    static PackedRows Of(const Layout& layout, unsigned plane);

    size_t rowBytes = 0;
    size_t rows = 0;
};

}  // namespace kvbase
