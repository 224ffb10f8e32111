// The packed rows of a plane (kavelo-base/KvBasePackedRows.h) for the layouts of common formats at
// sizes that do not divide by their subsampling: a subsampled row or plane rounds up to cover the
// last pixel, and a plane's row is as long as its widest component (YUY2's pixel pairs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavelo-base/KvBasePackedRows.h"

namespace {
namespace packed_rows {

// A format's components as a layout names them: plane, pixel stride, width and height shifts.
struct Component {
    unsigned plane;
    int pixelStride;
    unsigned widthShift;
    unsigned heightShift;
};

struct Case {
    std::string name;
    std::vector<Component> components;
    int width;
    int height;
    unsigned plane;
    size_t rowBytes;
    size_t rows;
};

kvbase::PackedRows RowsOf(const Case& c)
{
    std::vector<unsigned> plane, widthShift, heightShift;
    std::vector<int> pixelStride;
    for (const Component& comp : c.components) {
        plane.push_back(comp.plane);
        pixelStride.push_back(comp.pixelStride);
        widthShift.push_back(comp.widthShift);
        heightShift.push_back(comp.heightShift);
    }
    return kvbase::PackedRows::Of({static_cast<unsigned>(c.components.size()), plane.data(), pixelStride.data(),
                                   widthShift.data(), heightShift.data(), c.width, c.height},
                                  c.plane);
}

// YUY2: Y every pixel at 2 bytes a step, U and V every second pixel at 4 bytes a step, one plane.
const std::vector<Component> kYuy2{{0, 2, 0, 0}, {0, 4, 1, 0}, {0, 4, 1, 0}};
// NV12: Y alone, then U and V interleaved at 2 bytes a step, halved both ways.
const std::vector<Component> kNv12{{0, 1, 0, 0}, {1, 2, 1, 1}, {1, 2, 1, 1}};
// I420: three planes, U and V halved both ways.
const std::vector<Component> kI420{{0, 1, 0, 0}, {1, 1, 1, 1}, {2, 1, 1, 1}};
// RGB: three components in one plane at 3 bytes a step.
const std::vector<Component> kRgb{{0, 3, 0, 0}, {0, 3, 0, 0}, {0, 3, 0, 0}};

TEST(PackedRows, CoverEveryPixelOfEachPlane)
{
    const std::vector<Case> cases{
        {"YUY2 even width", kYuy2, 640, 480, 0, 1280, 480},
        {"YUY2 odd width takes the last pair whole", kYuy2, 5, 3, 0, 12, 3},
        {"NV12 luma", kNv12, 5, 3, 0, 5, 3},
        {"NV12 chroma rounds both ways up", kNv12, 5, 3, 1, 6, 2},
        {"I420 chroma U", kI420, 5, 5, 1, 3, 3},
        {"I420 chroma V", kI420, 5, 5, 2, 3, 3},
        {"RGB", kRgb, 7, 2, 0, 21, 2},
        {"a plane no component lies in", kNv12, 5, 3, 2, 0, 0},
        {"an empty frame", kI420, 0, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        const kvbase::PackedRows rows = RowsOf(c);
        EXPECT_EQ(rows.rowBytes, c.rowBytes) << c.name;
        EXPECT_EQ(rows.rows, c.rows) << c.name;
    }
}

}  // namespace packed_rows
}  // namespace
