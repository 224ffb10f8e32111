/*
 * Works out the packed row size and row count of one plane. Over the components on that plane, it
 * takes the widest row in bytes and the largest row count, each after subsampling.
 */
#include "kavelo-base/KvBasePackedRows.h"

#include <algorithm>

namespace kvbase {

namespace {

// A subsampled length rounds up: 5 pixels halved are 3 chroma samples.
int Subsampled(int length, unsigned shift) { return -((-length) >> shift); }

}  // namespace

PackedRows PackedRows::Of(const Layout& layout, unsigned plane)
{
    PackedRows packed;
    for (unsigned comp = 0; comp < layout.components; ++comp) {
        if (layout.plane[comp] != plane)
            continue;
        // Width 5, widthShift 1 and pixelStride 2 give 3 samples of 2 bytes, so 6 bytes.
        const size_t bytes = static_cast<size_t>(Subsampled(layout.width, layout.widthShift[comp])) *
                             static_cast<size_t>(layout.pixelStride[comp]);
        packed.rowBytes = std::max(packed.rowBytes, bytes);
        packed.rows = std::max(packed.rows, static_cast<size_t>(Subsampled(layout.height, layout.heightShift[comp])));
    }
    return packed;
}

}  // namespace kvbase
