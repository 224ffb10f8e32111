/*
 * Names the GStreamer elements that a video file or an RTSP server needs, together with the Debian
 * packages that provide them, and checks them against the registry. Needed, NeededToServe and
 * NeededToSend build lists, which Require walks in order, stopping at the first missing factory.
 * RawFormat and InputCaps turn a camera format into a caps string, and MuxerTakes tests that
 * string against the muxer's video sink pad templates. Every check runs InitGst first.
 */
#include "capture/VideoElements.h"

#include <gst/gst.h>

#include <memory>

#include "capture/H264Chain.h"
#include "common/CommandError.h"
#include "KvStreamApi.h"
#include "kavelo-base/KvBasePixelFormat.h"

namespace kavelo {

namespace {

// Debian package names, shown in the install hint when an element is missing.
constexpr const char* kBase = "gstreamer1.0-plugins-base";
constexpr const char* kGood = "gstreamer1.0-plugins-good";
constexpr const char* kUgly = "gstreamer1.0-plugins-ugly";
constexpr const char* kBad = "gstreamer1.0-plugins-bad";

// Deleters let caps and factories be released on every return path, including the early returns in
// MuxerTakes and the throw in Require.
struct CapsUnref {
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
struct FactoryUnref {
    void operator()(GstElementFactory* factory) const { gst_object_unref(factory); }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;
using FactoryPtr = std::unique_ptr<GstElementFactory, FactoryUnref>;

// The package of an element H264Chain makes.
const char* PackageOf(const std::string& factory)
{
    if (factory == "jpegdec")
        return kGood;
    if (factory == "videoconvert")
        return kBase;
    if (factory == "x264enc")
        return kUgly;
    // Any other factory that H264Chain names is credited to the core GStreamer package.
    return "libgstreamer1.0-0";
}

void InitGst()
{
    GError* error = nullptr;
    // gst_init_check is used instead of gst_init so that a failure becomes a CommandError instead
    // of ending the process.
    if (!gst_init_check(nullptr, nullptr, &error)) {
        const std::string reason = error && error->message ? error->message : "unknown reason";
        g_clear_error(&error);
        throw CommandError(kExitFailed, "GStreamer does not start: " + reason);
    }
}

}  // namespace

const char* VideoElements::MuxerName(VideoContainer container)
{
    switch (container) {
    case VideoContainer::kMkv: return "matroskamux";
    case VideoContainer::kMp4: return "mp4mux";
    case VideoContainer::kTs: return "mpegtsmux";
    }
    // Reached only by a value outside the enum, since the switch covers all three containers.
    return "matroskamux";
}

const char* VideoElements::Extension(VideoContainer container)
{
    switch (container) {
    case VideoContainer::kMkv: return ".mkv";
    case VideoContainer::kMp4: return ".mp4";
    case VideoContainer::kTs: return ".ts";
    }
    return ".mkv";
}

std::vector<VideoElements::Element> VideoElements::Needed(VideoContainer container, VideoCodec codec)
{
    // mpegtsmux comes from the bad plugin set, while the Matroska and MP4 muxers come from the
    // good set.
    std::vector<Element> elements = {{"appsrc", kBase}, {MuxerName(container), container == VideoContainer::kTs ? kBad : kGood}, {"fdsink", "libgstreamer1.0-0"}};
    if (codec == VideoCodec::kH264) {
        // MJPG frames are decoded first; every raw format is converted to one x264enc takes.
        elements.push_back({"jpegdec", kGood});
        elements.push_back({"videoconvert", kBase});
        elements.push_back({"x264enc", kUgly});
        elements.push_back({"capsfilter", "libgstreamer1.0-0"});
    }
    return elements;
}

void VideoElements::Check(VideoContainer container, VideoCodec codec)
{
    Require(Needed(container, codec), std::string("a ") + Extension(container) + " file");
}

std::vector<VideoElements::Element> VideoElements::NeededToServe()
{
    // The empty package marks the SDK's own plugin, for which Require gives its own install hint.
    return {{"kavelosrc", ""},       {"rtpbin", kGood},  {"udpsrc", kGood},
            {"multiudpsink", kGood}, {"appsrc", kBase}, {"appsink", kBase}};
}

std::vector<VideoElements::Element> VideoElements::NeededToSend(KV_IMAGE_FORMAT format, bool h264)
{
    if (!h264)
        return {{"rtpjpegpay", kGood}};
    std::vector<Element> elements;
    // H264Chain decides which decoder, converter and encoder factories the given format needs.
    for (const char* factory : H264Chain::Factories(format))
        elements.push_back({factory, PackageOf(factory)});
    elements.push_back({"rtph264pay", kGood});
    return elements;
}

void VideoElements::Require(const std::vector<Element>& elements, const std::string& what)
{
    InitGst();
    for (const Element& element : elements) {
        // A registry lookup only; nothing is created, and FactoryPtr releases the handle when the
        // iteration ends.
        const FactoryPtr factory(gst_element_factory_find(element.name.c_str()));
        if (factory)
            continue;
        // This SDK's own plugin comes with the SDK, not with a Debian package.
        const std::string install = element.package.empty()
                                        ? "install this SDK's GStreamer plugin (cmake --install), or name its "
                                          "folder in GST_PLUGIN_PATH"
                                        : "install the package " + element.package;
        throw CommandError(kExitFailed, what + " needs GStreamer's " + element.name + ", which is not installed: " +
                                            install);
    }
}

std::string VideoElements::RawFormat(KV_IMAGE_FORMAT format)
{
    // Only the formats the library names: a passed-through one keeps its own caps.
    const kvbase::PixelFormat* row = kvbase::PixelFormat::Of(KvImageFormatFourcc(format));
    // A format is refused, giving an empty result, when its fourcc has no row, when the row has no
    // name or a name different from the library's, or when the row is not raw, as with MJPG.
    if (row == nullptr || row->name == nullptr || KvImageFormatName(format) != row->name ||
        row->kind != kvbase::PixelFormat::Kind::kRaw)
        return "";
    return row->format;
}

std::string VideoElements::InputCaps(KV_IMAGE_FORMAT format, int width, int height, int framerate)
{
    std::string caps;
    // For a format whose RawFormat is "YUY2" at 640x480 and 30 fps, this yields "video/x-raw,
    // format=(string)YUY2, width=(int)640, height=(int)480, framerate=(fraction)30/1".
    if (format == KV_IMAGE_FORMAT_MJPG)
        caps = "image/jpeg";
    else
        caps = "video/x-raw, format=(string)" + RawFormat(format);
    caps += ", width=(int)" + std::to_string(width) + ", height=(int)" + std::to_string(height);
    // A camera without a nominal rate gives a variable one: 0/1.
    caps += ", framerate=(fraction)" + std::to_string(framerate > 0 ? framerate : 0) + "/1";
    return caps;
}

bool VideoElements::MuxerTakes(VideoContainer container, const std::string& caps)
{
    InitGst();
    const CapsPtr wanted(gst_caps_from_string(caps.c_str()));
    const FactoryPtr factory(gst_element_factory_find(MuxerName(container)));
    // Unparsable caps or a muxer that is not installed both answer false.
    if (!wanted || !factory)
        return false;
    for (const GList* item = gst_element_factory_get_static_pad_templates(factory.get()); item; item = item->next) {
        auto* pad = static_cast<GstStaticPadTemplate*>(item->data);
        // Matroska and MP4 name their video pads so; MPEG-TS has one kind of pad for every stream.
        const bool video = g_str_has_prefix(pad->name_template, "video") != FALSE ||
                           (container == VideoContainer::kTs && g_str_has_prefix(pad->name_template, "sink") != FALSE);
        if (pad->direction != GST_PAD_SINK || !video)
            continue;
        const CapsPtr taken(gst_static_pad_template_get_caps(pad));
        // Any overlap is enough, not full containment; the first video sink template that overlaps
        // answers true.
        if (gst_caps_can_intersect(taken.get(), wanted.get()))
            return true;
    }
    return false;
}

}  // namespace kavelo
