/*
 * Points GStreamer's plugin search and registry at the test build, then wraps one pipeline parsed
 * from gst-launch text. A test calls UseKaveloPlugin before any gst_init, builds a SrcPipeline,
 * changes state through set, and pulls samples from named appsinks; each pull copies the buffer's
 * bytes, timing, flags, metas and caps into a Frame. Bus messages are drained into errors_,
 * warnings_ and qosDropped_, which build up across calls, so waitForError, warnings and qosDropped
 * drain first and then answer from what has built up. CapsWithin and CapsEntries turn caps into
 * text for tests to check.
 */
#include "SrcPipeline.h"

#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gstplugin/FakeGstEnv.h"
#include "harness/BuildTree.h"
#include "kavelo-base/KvBaseThreadHandOff.h"

namespace gsttest {

bool UseKaveloPlugin()
{
    // Without the build directory nothing is changed, GStreamer keeps its default paths, and the
    // caller gets false.
    if (std::getenv("KAVELO_BUILD_DIR") == nullptr)
        return false;
    const std::string root = kvtest::GstTestPluginRoot();
    kvtest::UseFakeGstPluginsAt(root);
    // The fake elements' directory comes first, then the build's plugins; both variable names get
    // the same value, so either one GStreamer reads gives this path.
    const std::string path = root + "/fake:" + kvtest::BuildTreePath("gst-plugins");
    setenv("GST_PLUGIN_PATH_1_0", path.c_str(), 1);
    setenv("GST_PLUGIN_PATH", path.c_str(), 1);
    // A registry of its own: the other test programs' has no kavelo plugin.
    const std::string registry = kvtest::BuildTreePath("gst-plugins/test-registry.bin");
    setenv("GST_REGISTRY_1_0", registry.c_str(), 1);
    setenv("GST_REGISTRY", registry.c_str(), 1);
    kvtest::ScanGstRegistryApart();
    return true;
}

SrcPipeline::SrcPipeline(const std::string& description)
{
    // A later pipeline calls gst_init again; once GStreamer is initialised the call does nothing
    // more.
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    pipeline_ = gst_parse_launch(description.c_str(), &error);
    // A parse error becomes a test failure rather than an exception; gst_parse_launch may still
    // return a partial pipeline, which pipeline_ keeps and the destructor releases.
    if (error != nullptr) {
        ADD_FAILURE() << description << ": " << error->message;
        g_error_free(error);
    }
}

SrcPipeline::~SrcPipeline()
{
    // pipeline_ is null only when parsing gave nothing; otherwise the pipeline goes to NULL before
    // the last reference is dropped.
    if (pipeline_ != nullptr) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
}

GstElement* SrcPipeline::element(const std::string& name) const
{
    // gst_bin_get_by_name returns a new reference; dropping it at once leaves a borrowed pointer
    // that stays valid while the pipeline holds the element; null when no element has the name.
    GstElement* found = gst_bin_get_by_name(GST_BIN(pipeline_), name.c_str());
    if (found != nullptr)
        gst_object_unref(found);  // the pipeline keeps it
    return found;
}

namespace {

// Answers each downstream allocation query that reaches the pad by adding video meta support;
// every other query passes untouched.
GstPadProbeReturn AddVideoMeta(GstPad*, GstPadProbeInfo* info, gpointer)
{
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) == GST_QUERY_ALLOCATION)
        gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    return GST_PAD_PROBE_OK;
}

}  // namespace

void SrcPipeline::readVideoMeta(const std::string& sink)
{
    // The probe stays on the pad for the pipeline's life and must be in place before negotiation
    // sends the allocation query.
    GstPad* pad = gst_element_get_static_pad(element(sink), "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, AddVideoMeta, nullptr, nullptr);
    gst_object_unref(pad);
}

GstStateChangeReturn SrcPipeline::set(GstState state)
{
    // An ASYNC change is waited on for up to 10 s; the wait's own result replaces it, and that is
    // ASYNC again if the wait times out.
    GstStateChangeReturn result = gst_element_set_state(pipeline_, state);
    if (result == GST_STATE_CHANGE_ASYNC)
        result = gst_element_get_state(pipeline_, nullptr, nullptr, 10 * GST_SECOND);
    return result;
}

Frame SrcPipeline::pull(const std::string& sink, std::chrono::milliseconds limit)
{
    Frame frame;
    GstElement* appsink = element(sink);
    if (appsink == nullptr) {
        ADD_FAILURE() << "no element " << sink;
        return frame;
    }
    // The limit becomes nanoseconds (the 10 s default is 10000 × GST_MSECOND); the pull returns
    // null on timeout or end of stream.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(appsink), GstClockTime(limit.count()) * GST_MSECOND);
    // Errors and warnings are collected after every pull, a timeout included, without waiting, so
    // a later waitForError or warnings sees what caused an empty frame.
    drain(GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING), std::chrono::milliseconds(0));
    if (sample == nullptr)
        return frame;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    // Filled on the element's streaming thread, and back into its pool once let go.
    kvbase::TakeOver(buffer);
    GstMapInfo map;
    // A buffer that cannot be mapped leaves bytes empty, the same sign as a timeout, though the
    // timing fields below are still filled.
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        frame.bytes.assign(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
    }
    frame.pts = GST_BUFFER_PTS(buffer);
    frame.duration = GST_BUFFER_DURATION(buffer);
    frame.offset = GST_BUFFER_OFFSET(buffer);
    frame.discont = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    frame.resync = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_RESYNC);
    frame.corrupted = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_CORRUPTED);
    // The reference timestamp meta is found by matching these caps; without one, cameraTime stays
    // NONE.
    GstCaps* reference = gst_caps_new_empty_simple("timestamp/x-kavelo-camera");
    if (GstReferenceTimestampMeta* meta = gst_buffer_get_reference_timestamp_meta(buffer, reference))
        frame.cameraTime = meta->timestamp;
    gst_caps_unref(reference);
    // Without a video meta, stride stays 0; readVideoMeta is how a test asks upstream to attach
    // one.
    if (GstVideoMeta* meta = gst_buffer_get_video_meta(buffer))
        frame.stride = meta->stride[0];
    if (GstCaps* caps = gst_sample_get_caps(sample)) {
        gchar* text = gst_caps_to_string(caps);
        frame.caps = text;
        g_free(text);
    }
    // Paired with the TakeOver above and called while the sample still holds its buffer.
    kvbase::HandBack(buffer);
    gst_sample_unref(sample);
    return frame;
}

void SrcPipeline::drain(GstMessageType types, std::chrono::milliseconds limit)
{
    GstBus* bus = gst_element_get_bus(pipeline_);
    // A zero limit puts end at now, so every pop waits 0 and only messages already queued are
    // taken.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // QoS messages are kept whatever is asked for: popping with a filter drops all others.
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, GstClockTime(std::max<int64_t>(left.count(), 0)) * GST_MSECOND, GstMessageType(types | GST_MESSAGE_QOS));
        if (message == nullptr)
            break;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_QOS) {
            GstFormat format = GST_FORMAT_UNDEFINED;
            guint64 processed = 0, dropped = 0;
            gst_message_parse_qos_stats(message, &format, &processed, &dropped);
            // QoS stats in any format other than buffers are recorded as ~0, so a test can tell
            // them apart from a real count.
            qosDropped_.push_back(format == GST_FORMAT_BUFFERS ? dropped : ~guint64(0));
            gst_message_unref(message);
            continue;
        }
        GError* error = nullptr;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
            gst_message_parse_error(message, &error, nullptr);
        else
            gst_message_parse_warning(message, &error, nullptr);
        BusMessage entry{GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), error->domain, error->code, error->message};
        (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR ? errors_ : warnings_).push_back(entry);
        g_error_free(error);
        gst_message_unref(message);
        // With a positive limit that asks for errors, draining stops at the first error so
        // waitForError returns at once; a zero limit empties the whole queue.
        if (!errors_.empty() && (types & GST_MESSAGE_ERROR) && limit.count() > 0)
            break;
    }
    gst_object_unref(bus);
}

BusMessage SrcPipeline::waitForError(std::chrono::milliseconds limit)
{
    // An error collected earlier by a pull or a drain is answered without reading the bus; the
    // first error seen is returned, never a later one.
    if (errors_.empty())
        drain(GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING), limit);
    // A default BusMessage has empty text, which callers take to mean no error.
    return errors_.empty() ? BusMessage{} : errors_.front();
}

std::vector<guint64> SrcPipeline::qosDropped()
{
    drain(GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING), std::chrono::milliseconds(0));
    return qosDropped_;
}

std::vector<BusMessage> SrcPipeline::warnings()
{
    drain(GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING), std::chrono::milliseconds(0));
    return warnings_;
}

GstCaps* SrcPipeline::offered(const std::string& name) const
{
    // The pad is queried with no filter; the caller owns the returned caps and must unref them.
    GstPad* pad = gst_element_get_static_pad(element(name), "src");
    GstCaps* caps = gst_pad_query_caps(pad, nullptr);
    gst_object_unref(pad);
    return caps;
}

namespace {

// jpeg and h264 structures are named by their media type, others by the format field, or ? when
// that field is absent.
std::string FormatOf(const GstStructure* structure)
{
    if (gst_structure_has_name(structure, "image/jpeg"))
        return "MJPG";
    if (gst_structure_has_name(structure, "video/x-h264"))
        return "H264";
    const char* format = gst_structure_get_string(structure, "format");
    return format != nullptr ? format : "?";
}

std::string RateText(const GValue* rate)
{
    return std::to_string(gst_value_get_fraction_numerator(rate)) + "/" +
           std::to_string(gst_value_get_fraction_denominator(rate));
}

}  // namespace

bool CapsWithin(const std::string& caps, const std::string& expected)
{
    GstCaps* got = gst_caps_from_string(caps.c_str());
    GstCaps* within = gst_caps_from_string(expected.c_str());
    // Unparsable text on either side gives false, as do unfixed caps such as a rate range:
    // "video/x-raw, width=640" within "video/x-raw" is true, the reverse is false.
    const bool is = got != nullptr && within != nullptr && gst_caps_is_fixed(got) && gst_caps_is_subset(got, within);
    if (got != nullptr)
        gst_caps_unref(got);
    if (within != nullptr)
        gst_caps_unref(within);
    return is;
}

std::vector<std::string> CapsEntries(const GstCaps* caps)
{
    std::vector<std::string> entries;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* structure = gst_caps_get_structure(caps, i);
        int width = 0, height = 0;
        // A missing width or height stays 0, so that structure prints as 0x0.
        gst_structure_get_int(structure, "width", &width);
        gst_structure_get_int(structure, "height", &height);
        const std::string head = FormatOf(structure) + " " + std::to_string(width) + "x" + std::to_string(height) + "@";
        const GValue* rates = gst_structure_get_value(structure, "framerate");
        // For one structure, YUY2 640x480 with rates {30/1, 15/1} gives two entries, a range gives
        // one entry written min..max, and a single fraction gives one.
        if (rates == nullptr) {
            entries.push_back(head + "?");
        } else if (GST_VALUE_HOLDS_LIST(rates)) {
            for (guint r = 0; r < gst_value_list_get_size(rates); ++r)
                entries.push_back(head + RateText(gst_value_list_get_value(rates, r)));
        } else if (GST_VALUE_HOLDS_FRACTION_RANGE(rates)) {
            entries.push_back(head + RateText(gst_value_get_fraction_range_min(rates)) + ".." +
                              RateText(gst_value_get_fraction_range_max(rates)));
        } else {
            entries.push_back(head + RateText(rates));
        }
    }
    return entries;
}

}  // namespace gsttest
