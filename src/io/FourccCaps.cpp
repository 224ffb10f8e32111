/*
 * Reads the SDK pixel-format table row of a fourcc to classify it, name its raw GStreamer format
 * or build its caps; a fourcc with no row has kind kNone and no caps.
 */
#include "io/FourccCaps.h"

#include "kavelo-base/KvBasePixelFormat.h"

namespace {

using kvbase::PixelFormat;

FourccKind KindOf(const PixelFormat& format)
{
    switch (format.kind) {
    case PixelFormat::Kind::kRaw:
        return FourccKind::kRaw;
    case PixelFormat::Kind::kBayer:
        return FourccKind::kBayer;
    case PixelFormat::Kind::kCoded:
        break;
    }
    // Coded rows, and any kind the switch does not list, count as compressed.
    return FourccKind::kCompressed;
}

}  // namespace

FourccKind KindOfFourcc(uint32_t fourcc)
{
    const PixelFormat* row = PixelFormat::Of(fourcc);
    return row ? KindOf(*row) : FourccKind::kNone;
}

const char* RawFormatOfFourcc(uint32_t fourcc)
{
    const PixelFormat* row = PixelFormat::Of(fourcc);
    return row && row->kind == PixelFormat::Kind::kRaw ? row->format : nullptr;
}

GstCaps* CreateFourccCaps(uint32_t fourcc, int width, int height, int frames, int seconds)
{
    const PixelFormat* row = PixelFormat::Of(fourcc);
    if (!row)
        return nullptr;
    GstStructure* structure = gst_structure_new_empty(row->media);
    if (row->format)
        gst_structure_set(structure, "format", G_TYPE_STRING, row->format, nullptr);
    // A coded stream with a stream format is also given access-unit alignment.
    if (row->streamFormat)
        gst_structure_set(structure, "stream-format", G_TYPE_STRING, row->streamFormat, "alignment", G_TYPE_STRING,
                          "au", nullptr);
    gst_structure_set(structure, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, "framerate",
                      GST_TYPE_FRACTION, frames, seconds, nullptr);
    GstCaps* caps = gst_caps_new_empty();
    // The caps take the structure; the caller releases only the caps.
    gst_caps_append_structure(caps, structure);
    return caps;
}
