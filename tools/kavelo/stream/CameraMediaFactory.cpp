#include "stream/CameraMediaFactory.h"

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <memory>
#include <string>

#include "output/Output.h"
#include "common/CommandError.h"
#include "stream/RtspLibrary.h"
#include "stream/StreamPipeline.h"

namespace {

struct KvCameraFactory {
    GstRTSPMediaFactory parent;
};

struct KvCameraFactoryClass {
    GstRTSPMediaFactoryClass parent_class;
};

constexpr const char* kPlanKey = "kavelo-stream-plan";

const kavelo::StreamPlan& PlanOf(gpointer factory)
{
    return *static_cast<const kavelo::StreamPlan*>(g_object_get_data(G_OBJECT(factory), kPlanKey));
}

void DropPlan(gpointer plan)
{
    std::unique_ptr<kavelo::StreamPlan>(static_cast<kavelo::StreamPlan*>(plan)).reset();
}

// Called from the server's threads: nothing may be thrown back into GStreamer.
GstElement* CreateElement(GstRTSPMediaFactory* factory, const GstRTSPUrl*)
{
    const kavelo::StreamPlan& plan = PlanOf(factory);
    try {
        return kavelo::StreamPipeline::Build(plan);
    } catch (const kavelo::CommandError& error) {
        kavelo::Output::Error("camera " + plan.describe + ": " + error.what());
    } catch (...) {
        kavelo::Output::Error("camera " + plan.describe + ": the stream's pipeline cannot be built");
    }
    return nullptr;
}

// Says each error and warning of a camera's pipeline on standard error, in the thread that posts
// it; the media handles the message after.
GstBusSyncReply SayMessage(GstBus*, GstMessage* message, gpointer describe)
{
    const bool error = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
    if (!error && GST_MESSAGE_TYPE(message) != GST_MESSAGE_WARNING)
        return GST_BUS_PASS;
    GError* reason = nullptr;
    if (error)
        gst_message_parse_error(message, &reason, nullptr);
    else
        gst_message_parse_warning(message, &reason, nullptr);
    const std::string text = reason && reason->message ? reason->message : "no reason given";
    g_clear_error(&reason);
    // kavelosrc's own messages name the camera already.
    const std::string camera = std::string("camera ") + static_cast<const char*>(describe);
    const std::string named = text.find(camera) == std::string::npos ? camera + ": " + text : text;
    kavelo::Output::Error(error ? named : "warning: " + named);
    return GST_BUS_PASS;
}

void OnMediaConfigure(GstRTSPMediaFactory* factory, GstRTSPMedia* media, gpointer)
{
    GstElement* element = kavelo::RtspLibrary::Get().mediaGetElement(media);
    if (!element)
        return;
    if (GstObject* pipeline = gst_object_get_parent(GST_OBJECT(element))) {
        if (GST_IS_PIPELINE(pipeline)) {
            GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
            gst_bus_set_sync_handler(bus, SayMessage, g_strdup(PlanOf(factory).describe.c_str()), g_free);
            gst_object_unref(bus);
        }
        gst_object_unref(pipeline);
    }
    gst_object_unref(element);
}

void ClassInit(gpointer klass, gpointer)
{
    static_cast<GstRTSPMediaFactoryClass*>(klass)->create_element = CreateElement;
}

// The factory's type, a subclass of gst-rtsp-server's, registered once (its parent's type comes
// from the library loaded: no macro of its headers, which would link it).
GType CameraFactoryType()
{
    static const GType type = g_type_register_static_simple(
        kavelo::RtspLibrary::Get().mediaFactoryGetType(), "KvCameraMediaFactory", sizeof(KvCameraFactoryClass),
        ClassInit, sizeof(KvCameraFactory), nullptr, static_cast<GTypeFlags>(0));
    return type;
}

}  // namespace

namespace kavelo {

GstRTSPMediaFactory* CameraMediaFactory::New(StreamPlan plan)
{
    auto* factory = static_cast<GstRTSPMediaFactory*>(g_object_new(CameraFactoryType(), nullptr));
    g_object_set_data_full(G_OBJECT(factory), kPlanKey, std::make_unique<StreamPlan>(std::move(plan)).release(),
                           DropPlan);
    RtspLibrary::Get().mediaFactorySetShared(factory, TRUE);
    g_signal_connect(factory, "media-configure", G_CALLBACK(OnMediaConfigure), nullptr);
    return factory;
}

}  // namespace kavelo
