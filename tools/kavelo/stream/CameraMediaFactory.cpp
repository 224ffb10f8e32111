#include "stream/CameraMediaFactory.h"

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// The medias of every factory, weakly held (a media goes when its last viewer leaves): those
// EndEveryStream ends.
struct WeakMedia {
    explicit WeakMedia(GstRTSPMedia* media) { g_weak_ref_init(&ref, media); }
    ~WeakMedia() { g_weak_ref_clear(&ref); }
    WeakMedia(const WeakMedia&) = delete;
    WeakMedia& operator=(const WeakMedia&) = delete;
    GWeakRef ref;
};

std::mutex mediasLock;
std::vector<std::unique_ptr<WeakMedia>>& Medias()
{
    static std::vector<std::unique_ptr<WeakMedia>> medias;
    return medias;
}

void Remember(GstRTSPMedia* media)
{
    const std::lock_guard<std::mutex> lock(mediasLock);
    auto& medias = Medias();
    // The medias gone since are forgotten.
    for (auto it = medias.begin(); it != medias.end();) {
        gpointer alive = g_weak_ref_get(&(*it)->ref);
        if (alive) {
            g_object_unref(alive);
            ++it;
        } else {
            it = medias.erase(it);
        }
    }
    medias.push_back(std::make_unique<WeakMedia>(media));
}

// The pipeline a media's element stands in (full reference), or nullptr.
GstElement* PipelineOf(GstRTSPMedia* media)
{
    GstElement* element = kavelo::RtspLibrary::Get().mediaGetElement(media);
    if (!element)
        return nullptr;
    GstObject* parent = gst_object_get_parent(GST_OBJECT(element));
    gst_object_unref(element);
    if (parent && !GST_IS_PIPELINE(parent)) {
        gst_object_unref(parent);
        return nullptr;
    }
    return GST_ELEMENT(parent);
}

void OnMediaConfigure(GstRTSPMediaFactory* factory, GstRTSPMedia* media, gpointer)
{
    Remember(media);
    if (GstElement* pipeline = PipelineOf(media)) {
        GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
        gst_bus_set_sync_handler(bus, SayMessage, g_strdup(PlanOf(factory).describe.c_str()), g_free);
        gst_object_unref(bus);
        gst_object_unref(pipeline);
    }
}

void ClassInit(gpointer klass, gpointer)
{
    static_cast<GstRTSPMediaFactoryClass*>(klass)->create_element = CreateElement;
}

// The factory's type, a subclass of gst-rtsp-server's, registered once (its parent's type comes
// from the library loaded: no macro of its headers, which would link it).
// Whether `pipeline` plays, or is changing state towards PLAYING.
bool GoingToPlay(GstElement* pipeline)
{
    GstState state = GST_STATE_NULL;
    GstState pending = GST_STATE_VOID_PENDING;
    switch (gst_element_get_state(pipeline, &state, &pending, 0)) {
    case GST_STATE_CHANGE_SUCCESS:
    case GST_STATE_CHANGE_NO_PREROLL:
        return state == GST_STATE_PLAYING;
    case GST_STATE_CHANGE_ASYNC:
        return pending == GST_STATE_PLAYING;
    default:
        return false;
    }
}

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

int CameraMediaFactory::EndEveryStream()
{
    std::vector<GstRTSPMedia*> alive;
    {
        const std::lock_guard<std::mutex> lock(mediasLock);
        for (const auto& weak : Medias())
            if (gpointer media = g_weak_ref_get(&weak->ref))
                alive.push_back(static_cast<GstRTSPMedia*>(media));
    }
    int ended = 0;
    for (GstRTSPMedia* media : alive) {
        if (GstElement* pipeline = PipelineOf(media)) {
            // A pipeline that plays or is on its way to (not one its last viewer's leaving is
            // taking down): kavelosrc ends its stream, the encoder and payloader drain, and the RTP
            // session says BYE to every viewer. A pipeline whose sinks have not had their first
            // buffer yet (a slow first frame) is still going to PLAYING: its viewers are waited for
            // too, not cut off.
            if (GoingToPlay(pipeline) && gst_element_send_event(pipeline, gst_event_new_eos()))
                ++ended;
            gst_object_unref(pipeline);
        }
        g_object_unref(media);
    }
    return ended;
}

}  // namespace kavelo
