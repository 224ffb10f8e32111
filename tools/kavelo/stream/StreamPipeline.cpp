#include "stream/StreamPipeline.h"

#include <gst/gst.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "capture/H264Chain.h"
#include "common/CommandError.h"

namespace kavelo {

namespace {

struct BinUnref {
    void operator()(GstElement* bin) const { gst_object_unref(bin); }
};
using BinPtr = std::unique_ptr<GstElement, BinUnref>;

GstElement* Add(GstElement* bin, const char* factory, const char* name = nullptr)
{
    GstElement* element = gst_element_factory_make(factory, name);
    if (!element)
        throw CommandError(kExitFailed, std::string("GStreamer cannot make a ") + factory);
    gst_bin_add(GST_BIN(bin), element);
    return element;
}

// The controls as kavelosrc takes them: a structure "controls" with one field per control.
void SetControls(GstElement* source, const StreamPlan& plan)
{
    if (plan.controls.empty())
        return;
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(source), "controls"))
        throw CommandError(kExitFailed, "the installed kavelosrc takes no controls: leave out --controls, or "
                                        "install this SDK's GStreamer plugin again");
    GstStructure* controls = gst_structure_new_empty("controls");
    for (const auto& [name, value] : plan.controls) {
        GValue number = G_VALUE_INIT;
        if (value >= INT_MIN && value <= INT_MAX) {
            g_value_init(&number, G_TYPE_INT);
            g_value_set_int(&number, static_cast<int>(value));
        } else {
            g_value_init(&number, G_TYPE_INT64);
            g_value_set_int64(&number, value);
        }
        gst_structure_take_value(controls, name.c_str(), &number);
    }
    g_object_set(source, "controls", controls, nullptr);
    gst_structure_free(controls);
}

}  // namespace

GstElement* StreamPipeline::Build(const StreamPlan& plan)
{
    BinPtr bin(GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr))));
    GstElement* source = Add(bin.get(), "kavelosrc");
    g_object_set(source, "camera", plan.camera.c_str(), nullptr);
    SetControls(source, plan);
    std::vector<GstElement*> chain = {source};
    if (!plan.caps.empty()) {
        GstElement* filter = Add(bin.get(), "capsfilter");
        GstCaps* caps = gst_caps_from_string(plan.caps.c_str());
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        chain.push_back(filter);
    }
    // The frames wait here, on a thread of their own, while the encoder or the payloader is busy.
    // A camera's latency rises on a loaded machine up to the whole of what kavelosrc queues, and
    // the sinks of the stream (which take a processing deadline on top) need more buffering
    // behind it than that: the queue's second.
    chain.push_back(Add(bin.get(), "queue"));
    if (plan.h264) {
        for (GstElement* element : H264Chain::Make(plan.format, plan.framerate, H264Chain::Use::kStream, plan.encoder, false)) {
            gst_bin_add(GST_BIN(bin.get()), element);
            chain.push_back(element);
        }
        GstElement* payloader = Add(bin.get(), "rtph264pay", "pay0");
        g_object_set(payloader, "config-interval", -1, nullptr);
        chain.push_back(payloader);
    } else {
        chain.push_back(Add(bin.get(), "rtpjpegpay", "pay0"));
    }
    for (size_t i = 1; i < chain.size(); ++i)
        if (!gst_element_link(chain[i - 1], chain[i]))
            throw CommandError(kExitFailed, std::string("GStreamer cannot link ") + GST_OBJECT_NAME(chain[i - 1]) +
                                                " to " + GST_OBJECT_NAME(chain[i]));
    // Handed over floating, as gst_bin_new makes it.
    GstElement* built = bin.release();
    g_object_force_floating(G_OBJECT(built));
    return built;
}

}  // namespace kavelo
