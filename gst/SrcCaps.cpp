#include "SrcCaps.h"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

namespace kavelo {

namespace {

struct FormatName {
    KV_IMAGE_FORMAT format;
    GstVideoFormat video;
};

constexpr FormatName kRawFormats[] = {
    {KV_IMAGE_FORMAT_YUY2, GST_VIDEO_FORMAT_YUY2}, {KV_IMAGE_FORMAT_UYVY, GST_VIDEO_FORMAT_UYVY},
    {KV_IMAGE_FORMAT_NV12, GST_VIDEO_FORMAT_NV12}, {KV_IMAGE_FORMAT_BGRA, GST_VIDEO_FORMAT_BGRA},
    {KV_IMAGE_FORMAT_BGRX, GST_VIDEO_FORMAT_BGRx}, {KV_IMAGE_FORMAT_BGR, GST_VIDEO_FORMAT_BGR},
    {KV_IMAGE_FORMAT_RGB16, GST_VIDEO_FORMAT_RGB16}, {KV_IMAGE_FORMAT_RGB, GST_VIDEO_FORMAT_RGB},
};

using SizeKey = std::tuple<int, int, int>;

SizeKey KeyOf(const KvFormat& format)
{
    return SizeKey{format.format, format.width, format.height};
}

GstStructure* EmptyStructure(const KvFormat& format)
{
    if (format.format == KV_IMAGE_FORMAT_MJPG)
        return gst_structure_new("image/jpeg", "width", G_TYPE_INT, int(format.width), "height", G_TYPE_INT,
                                 int(format.height), nullptr);
    const GstVideoFormat video = SrcCaps::VideoFormat(format.format);
    if (video == GST_VIDEO_FORMAT_UNKNOWN)
        return nullptr;
    return gst_structure_new("video/x-raw", "format", G_TYPE_STRING, gst_video_format_to_string(video), "width",
                             G_TYPE_INT, int(format.width), "height", G_TYPE_INT, int(format.height), nullptr);
}

void AppendFraction(GValue* list, int numerator, int denominator)
{
    for (guint i = 0; i < gst_value_list_get_size(list); ++i) {
        const GValue* present = gst_value_list_get_value(list, i);
        if (gst_value_get_fraction_numerator(present) == numerator &&
            gst_value_get_fraction_denominator(present) == denominator)
            return;
    }
    GValue rate = G_VALUE_INIT;
    g_value_init(&rate, GST_TYPE_FRACTION);
    gst_value_set_fraction(&rate, numerator, denominator);
    gst_value_list_append_and_take_value(list, &rate);
}

bool Usable(const KvFrameInterval& interval)
{
    return interval.numerator != 0 && interval.denominator != 0 && interval.numerator <= G_MAXINT &&
           interval.denominator <= G_MAXINT;
}

// A rate of `interval` as a fraction of whole frames per second: 1/30 -> 30/1.
void SetRate(GValue* value, const KvFrameInterval& interval)
{
    g_value_init(value, GST_TYPE_FRACTION);
    gst_value_set_fraction(value, int(interval.denominator), int(interval.numerator));
}

// The rates of one format and size: the driver's range, or its list with the entry's own rate
// (`first`, whole frames per second) first; the whole rates of the list's entries when the camera
// gives no intervals.
void SetRates(GstStructure* structure, const std::shared_ptr<KvCamera>& camera, const KvFormat& first,
              const std::vector<KvFormat>& formats)
{
    KvFrameIntervals intervals;
    GValue rates = G_VALUE_INIT;
    if (KvGetFrameIntervals(camera, first, intervals) == 0 && intervals.type != KV_FRAME_INTERVAL_DISCRETE &&
        Usable(intervals.min) && Usable(intervals.max)) {
        GValue low = G_VALUE_INIT;
        GValue high = G_VALUE_INIT;
        SetRate(&low, intervals.max);
        SetRate(&high, intervals.min);
        g_value_init(&rates, GST_TYPE_FRACTION_RANGE);
        gst_value_set_fraction_range(&rates, &low, &high);
        g_value_unset(&low);
        g_value_unset(&high);
        gst_structure_take_value(structure, "framerate", &rates);
        return;
    }
    gst_value_list_init(&rates, 0);
    std::vector<KvFrameInterval> discrete;
    for (const KvFrameInterval& interval : intervals.discrete)
        if (Usable(interval))
            discrete.push_back(interval);
    const auto ownRate = std::find_if(discrete.begin(), discrete.end(), [&first](const KvFrameInterval& interval) {
        return interval.denominator / interval.numerator == first.framerate;
    });
    if (ownRate != discrete.end())
        AppendFraction(&rates, int(ownRate->denominator), int(ownRate->numerator));
    for (const KvFrameInterval& interval : discrete)
        AppendFraction(&rates, int(interval.denominator), int(interval.numerator));
    if (discrete.empty()) {
        for (const KvFormat& entry : formats)
            if (KeyOf(entry) == KeyOf(first) && entry.framerate != 0)
                AppendFraction(&rates, entry.framerate, 1);
    }
    if (gst_value_list_get_size(&rates) == 1) {
        GValue single = G_VALUE_INIT;
        g_value_init(&single, GST_TYPE_FRACTION);
        g_value_copy(gst_value_list_get_value(&rates, 0), &single);
        g_value_unset(&rates);
        gst_structure_take_value(structure, "framerate", &single);
    } else if (gst_value_list_get_size(&rates) > 1) {
        gst_structure_take_value(structure, "framerate", &rates);
    } else {
        g_value_unset(&rates);
    }
}

}  // namespace

GstVideoFormat SrcCaps::VideoFormat(KV_IMAGE_FORMAT format)
{
    for (const FormatName& name : kRawFormats)
        if (name.format == format)
            return name.video;
    return GST_VIDEO_FORMAT_UNKNOWN;
}

GstCaps* SrcCaps::Template()
{
    GstCaps* caps = gst_caps_new_empty();
    GValue formats = G_VALUE_INIT;
    gst_value_list_init(&formats, G_N_ELEMENTS(kRawFormats));
    for (const FormatName& name : kRawFormats) {
        GValue text = G_VALUE_INIT;
        g_value_init(&text, G_TYPE_STRING);
        g_value_set_string(&text, gst_video_format_to_string(name.video));
        gst_value_list_append_and_take_value(&formats, &text);
    }
    GstStructure* raw = gst_structure_new("video/x-raw", "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height",
                                          GST_TYPE_INT_RANGE, 1, G_MAXINT, "framerate", GST_TYPE_FRACTION_RANGE,
                                          0, 1, G_MAXINT, 1, nullptr);
    gst_structure_take_value(raw, "format", &formats);
    gst_caps_append_structure(caps, raw);
    gst_caps_append_structure(caps, gst_structure_new("image/jpeg", "width", GST_TYPE_INT_RANGE, 1, G_MAXINT,
                                                      "height", GST_TYPE_INT_RANGE, 1, G_MAXINT, "framerate",
                                                      GST_TYPE_FRACTION_RANGE, 0, 1, G_MAXINT, 1, nullptr));
    return caps;
}

GstCaps* SrcCaps::Of(const std::shared_ptr<KvCamera>& camera, const std::vector<KvFormat>& formats)
{
    GstCaps* caps = gst_caps_new_empty();
    std::vector<SizeKey> done;
    for (const KvFormat& format : formats) {
        if (std::find(done.begin(), done.end(), KeyOf(format)) != done.end())
            continue;
        done.push_back(KeyOf(format));
        GstStructure* structure = EmptyStructure(format);
        if (structure == nullptr)
            continue;
        SetRates(structure, camera, format, formats);
        gst_caps_append_structure(caps, structure);
    }
    return caps;
}

namespace {

KV_IMAGE_FORMAT ImageFormatOf(const GstStructure* structure)
{
    if (gst_structure_has_name(structure, "image/jpeg"))
        return KV_IMAGE_FORMAT_MJPG;
    if (!gst_structure_has_name(structure, "video/x-raw"))
        return KV_IMAGE_FORMAT_NONE;
    const char* text = gst_structure_get_string(structure, "format");
    const GstVideoFormat video = text != nullptr ? gst_video_format_from_string(text) : GST_VIDEO_FORMAT_UNKNOWN;
    for (const FormatName& name : kRawFormats)
        if (name.video == video)
            return name.format;
    return KV_IMAGE_FORMAT_NONE;
}

}  // namespace

std::optional<KvFormat> SrcCaps::FirstEntryOf(const GstStructure* structure, const std::vector<KvFormat>& formats)
{
    const KV_IMAGE_FORMAT format = ImageFormatOf(structure);
    int width = 0, height = 0;
    if (format == KV_IMAGE_FORMAT_NONE || !gst_structure_get_int(structure, "width", &width) ||
        !gst_structure_get_int(structure, "height", &height))
        return std::nullopt;
    for (const KvFormat& entry : formats)
        if (entry.format == format && entry.width == width && entry.height == height)
            return entry;
    return std::nullopt;
}

std::optional<KvFormat> SrcCaps::FormatOf(const GstCaps* caps, const std::vector<KvFormat>& formats)
{
    if (caps == nullptr || gst_caps_get_size(caps) != 1)
        return std::nullopt;
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    const KV_IMAGE_FORMAT format = ImageFormatOf(structure);
    int width = 0, height = 0, numerator = 0, denominator = 0;
    if (format == KV_IMAGE_FORMAT_NONE || !gst_structure_get_int(structure, "width", &width) ||
        !gst_structure_get_int(structure, "height", &height) ||
        !gst_structure_get_fraction(structure, "framerate", &numerator, &denominator) || denominator <= 0 ||
        numerator < 0)
        return std::nullopt;
    const int whole = numerator / denominator;
    for (const KvFormat& entry : formats)
        if (entry.format == format && entry.width == width && entry.height == height && entry.framerate == whole)
            return entry;
    // A rate of a range the driver gives: any entry of the format and size, with the rate asked for.
    for (const KvFormat& entry : formats) {
        if (entry.format == format && entry.width == width && entry.height == height) {
            KvFormat chosen = entry;
            chosen.framerate = static_cast<uint16_t>(std::min(whole, 65535));
            return chosen;
        }
    }
    return std::nullopt;
}

FrameLayout SrcCaps::PackedLayout(const GstVideoInfo& info)
{
    FrameLayout layout;
    layout.planes = GST_VIDEO_INFO_N_PLANES(&info);
    for (guint plane = 0; plane < layout.planes; ++plane) {
        gsize rowBytes = 0, rows = 0;
        for (guint comp = 0; comp < GST_VIDEO_INFO_N_COMPONENTS(&info); ++comp) {
            if (GST_VIDEO_INFO_COMP_PLANE(&info, comp) != plane)
                continue;
            rowBytes = std::max<gsize>(rowBytes, gsize(GST_VIDEO_INFO_COMP_WIDTH(&info, comp)) *
                                                     GST_VIDEO_INFO_COMP_PSTRIDE(&info, comp));
            rows = std::max<gsize>(rows, GST_VIDEO_INFO_COMP_HEIGHT(&info, comp));
        }
        layout.offset[plane] = layout.size;
        layout.stride[plane] = gint(rowBytes);
        layout.rows[plane] = rows;
        layout.size += rowBytes * rows;
    }
    return layout;
}

GstBuffer* SrcCaps::Unpacked(GstBuffer* packed, const FrameLayout& layout, const GstVideoInfo& info)
{
    GstMapInfo source;
    if (gst_buffer_get_size(packed) < layout.size || !gst_buffer_map(packed, &source, GST_MAP_READ))
        return nullptr;
    GstBuffer* unpacked = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstMapInfo target;
    if (unpacked == nullptr || !gst_buffer_map(unpacked, &target, GST_MAP_WRITE)) {
        gst_buffer_unmap(packed, &source);
        if (unpacked != nullptr)
            gst_buffer_unref(unpacked);
        return nullptr;
    }
    std::fill(target.data, target.data + target.size, guint8(0));
    for (guint plane = 0; plane < layout.planes; ++plane) {
        const gsize rowBytes = gsize(layout.stride[plane]);
        for (gsize row = 0; row < layout.rows[plane]; ++row)
            std::copy_n(source.data + layout.offset[plane] + row * rowBytes, rowBytes,
                        target.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, plane) +
                            row * gsize(GST_VIDEO_INFO_PLANE_STRIDE(&info, plane)));
    }
    gst_buffer_unmap(unpacked, &target);
    gst_buffer_unmap(packed, &source);
    return unpacked;
}

}  // namespace kavelo
