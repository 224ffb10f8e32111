/*
 * Maps a V4L2 fourcc to GStreamer caps through the SDK's pixel-format table, counting only the
 * rows marked Offered. Every per-fourcc method goes through Find, so an unknown or unoffered
 * fourcc gives null, false or rank 0. StructureOf builds a media type with its format or
 * stream-format fields, and Matches checks those same fields on a given structure. Template joins
 * one any-size structure per media type, built by AnySize.
 */
#include "FourccCaps.h"

#include <initializer_list>

#include "kavelo-base/KvBasePixelFormat.h"

namespace kavelo {

namespace {

using kvbase::PixelFormat;

// The row of a pixel format kavelosrc offers; null for any other.
const PixelFormat* Find(uint32_t fourcc)
{
    const PixelFormat* format = PixelFormat::Of(fourcc);
    return format != nullptr && format->Offered() ? format : nullptr;
}

GstStructure* StructureOf(const PixelFormat& format)
{
    GstStructure* structure = gst_structure_new_empty(format.media);
    if (format.format != nullptr)
        gst_structure_set(structure, "format", G_TYPE_STRING, format.format, nullptr);
    // A stream format always goes with alignment "au", which Matches demands too.
    if (format.streamFormat != nullptr)
        gst_structure_set(structure, "stream-format", G_TYPE_STRING, format.streamFormat, "alignment", G_TYPE_STRING,
                          "au", nullptr);
    return structure;
}

bool HasString(const GstStructure* structure, const char* field, const char* value)
{
    const char* present = gst_structure_get_string(structure, field);
    // A missing field counts as no match.
    return present != nullptr && g_str_equal(present, value);
}

// Any size and rate, and the formats kavelosrc offers of one media type as a list.
GstStructure* AnySize(const char* media)
{
    GstStructure* structure = nullptr;
    GValue formats = G_VALUE_INIT;
    gst_value_list_init(&formats, 0);
    size_t count = 0;
    const PixelFormat* all = PixelFormat::All(count);
    for (const PixelFormat* format = all; format != all + count; ++format) {
        if (!format->Offered() || !g_str_equal(format->media, media))
            continue;
        // The first offered row of this media type names the structure; any single format field it
        // sets is replaced below by the list.
        if (structure == nullptr)
            structure = StructureOf(*format);
        // A row with no GStreamer format adds nothing to the list.
        if (format->format == nullptr)
            continue;
        bool listed = false;
        // This scan keeps a GStreamer format that several rows share from being listed more than
        // once.
        for (guint i = 0; i < gst_value_list_get_size(&formats); ++i)
            listed = listed || g_str_equal(g_value_get_string(gst_value_list_get_value(&formats, i)), format->format);
        if (listed)
            continue;
        GValue text = G_VALUE_INIT;
        g_value_init(&text, G_TYPE_STRING);
        g_value_set_string(&text, format->format);
        gst_value_list_append_and_take_value(&formats, &text);
    }
    // The structure takes the list over; an empty one is freed, leaving no format field.
    if (gst_value_list_get_size(&formats) > 0)
        gst_structure_take_value(structure, "format", &formats);
    else
        g_value_unset(&formats);
    gst_structure_set(structure, "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height", GST_TYPE_INT_RANGE, 1, G_MAXINT,
                      "framerate", GST_TYPE_FRACTION_RANGE, 0, 1, G_MAXINT, 1, nullptr);
    return structure;
}

}  // namespace

GstStructure* FourccCaps::Structure(uint32_t fourcc)
{
    const PixelFormat* format = Find(fourcc);
    return format != nullptr ? StructureOf(*format) : nullptr;
}

bool FourccCaps::Matches(const GstStructure* structure, uint32_t fourcc)
{
    const PixelFormat* format = Find(fourcc);
    if (format == nullptr || !gst_structure_has_name(structure, format->media))
        return false;
    if (format->format != nullptr && !HasString(structure, "format", format->format))
        return false;
    if (format->streamFormat != nullptr)
        return HasString(structure, "stream-format", format->streamFormat) && HasString(structure, "alignment", "au");
    return true;
}

GstCaps* FourccCaps::Template()
{
    GstCaps* caps = gst_caps_new_empty();
    // The caps own each structure once it is appended.
    for (const char* media : {"video/x-raw", "image/jpeg", "video/x-bayer", "video/x-h264"})
        gst_caps_append_structure(caps, AnySize(media));
    return caps;
}

int FourccCaps::Rank(uint32_t fourcc)
{
    const PixelFormat* format = Find(fourcc);
    // An unknown or unoffered fourcc ranks 0.
    return format != nullptr ? format->rank : 0;
}

bool FourccCaps::IsRgb(uint32_t fourcc)
{
    const PixelFormat* format = Find(fourcc);
    return format != nullptr && format->rgb;
}

}  // namespace kavelo
