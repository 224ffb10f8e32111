/*
 * Builds the elements that encode H.264. Factories names them in order for the image format; Make
 * creates each one, lets Configure set x264enc's preset, tune, key interval, B-frames and bitrate,
 * and then sets the caps of the two capsfilters. When an element cannot be made, the ones made so
 * far are sunk and released before the error is thrown, so the caller never gets a partial chain.
 */
#include "capture/H264Chain.h"

#include <gst/gst.h>

#include <string>

#include "common/CommandError.h"

namespace kavelo {

namespace {

// The key interval used when neither --key-every nor a positive framerate is given.
constexpr int kDefaultKeyInterval = 30;

void SetCaps(GstElement* filter, const char* text)
{
    GstCaps* caps = gst_caps_from_string(text);
    // The filter holds its own reference to the caps, so this one is dropped right after.
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

void Configure(GstElement* element, int framerate, H264Chain::Use use, const H264Chain::Settings& settings)
{
    // Elements from any factory other than x264enc pass through unchanged.
    const std::string factory = GST_OBJECT_NAME(gst_element_get_factory(element));
    if (factory == "x264enc") {
        gst_util_set_object_arg(G_OBJECT(element), "speed-preset",
                                settings.preset.empty() ? H264Chain::kDefaultPreset : settings.preset.c_str());
        if (use == H264Chain::Use::kStream)
            gst_util_set_object_arg(G_OBJECT(element), "tune", "zerolatency");
        // By default a key frame each second: every cluster, fragment or newly joined viewer starts
        // at one. No B-frames: each frame is decoded in the order it came.
        const unsigned keyEvery =
            settings.keyEvery != 0 ? settings.keyEvery : static_cast<unsigned>(framerate > 0 ? framerate : kDefaultKeyInterval);
        g_object_set(element, "key-int-max", static_cast<guint>(keyEvery), "bframes", 0u, nullptr);
        // At 0, x264enc keeps its own bitrate.
        if (settings.bitrate != 0)
            g_object_set(element, "bitrate", static_cast<guint>(settings.bitrate), nullptr);
    }
}

}  // namespace

std::vector<const char*> H264Chain::Factories(KV_IMAGE_FORMAT format)
{
    std::vector<const char*> factories;
    // MJPG frames are decoded first, so this chain has five elements instead of four.
    if (format == KV_IMAGE_FORMAT_MJPG)
        factories.push_back("jpegdec");
    for (const char* factory : {"videoconvert", "capsfilter", "x264enc", "capsfilter"})
        factories.push_back(factory);
    return factories;
}

const std::vector<std::string>& H264Chain::Presets()
{
    static const std::vector<std::string> presets = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                                     "medium",    "slow",      "slower",   "veryslow"};
    return presets;
}

std::vector<GstElement*> H264Chain::Make(KV_IMAGE_FORMAT format, int framerate, Use use, const Settings& settings,
                                         bool byteStream)
{
    std::vector<GstElement*> chain;
    for (const char* factory : Factories(format)) {
        GstElement* element = gst_element_factory_make(factory, nullptr);
        if (!element) {
            for (GstElement* made : chain)
                gst_object_unref(gst_object_ref_sink(made));
            throw CommandError(kExitFailed, std::string("GStreamer cannot make a ") + factory);
        }
        Configure(element, framerate, use, settings);
        chain.push_back(element);
    }
    // The first filter: 4:2:0 (from YUY2, x264enc would otherwise pick 4:2:2); the last: whole
    // access units in avc form, which the muxers and the RTP payloader take (MPEG-TS: byte-stream).
    const size_t planar = chain.size() - 4;
    SetCaps(chain[planar + 1], "video/x-raw, format=(string)I420");
    SetCaps(chain.back(), byteStream ? "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au"
                                     : "video/x-h264, stream-format=(string)avc, alignment=(string)au");
    return chain;
}

}  // namespace kavelo
