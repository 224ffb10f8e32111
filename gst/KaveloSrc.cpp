#include "KaveloSrc.h"

#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kavelo-base/KvBaseThreadHandOff.h"
#include "CaptureClock.h"
#include "DelayLatency.h"
#include "FrameClock.h"
#include "FrameFetcher.h"
#include "SrcCamera.h"
#include "SrcCaps.h"
#include "SrcControls.h"
#include "SrcFixate.h"
#include "SrcError.h"
#include "SrcFrames.h"
#include "SelectError.h"
#include "Names.h"

GST_DEBUG_CATEGORY_STATIC(kavelo_src_debug);
#define GST_CAT_DEFAULT kavelo_src_debug

namespace {

using kavelo::SrcCamera;

// The frames the element queues: those of 200 ms, four at least, thirty at most; two of a camera
// whose frames are the library's dma-buf descriptors, which its capture needs back.
constexpr GstClockTime kQueuedTime = 200 * GST_MSECOND;
constexpr guint kFewestQueued = 4;
constexpr guint kMostQueued = 30;
constexpr guint kDmaBufQueued = 2;

enum {
    PROP_0,
    PROP_CAMERA,
    PROP_DEVICE_NAME,
    PROP_SERIAL,
    PROP_PRODUCT,
    PROP_CONTROLS,
    PROP_CONTROLS_FILE,
    PROP_FRAMES_DROPPED,
    PROP_DEVICE,
};

constexpr const char* kUriScheme = "kavelo";

// Everything of an element besides its GObject parts. Properties and the camera's lifetime are
// guarded by `lock`; the streaming thread uses the camera without it between set_caps and stop,
// which basesrc never runs at the same time as create.
struct SrcState {
    std::mutex lock;
    std::string selector;
    bool selectorIsDevice = false;  // set through "device"
    GstStructure* controls = nullptr;
    std::string controlsFile;
    std::string deviceName;
    std::string serial;
    std::string product;
    std::unique_ptr<SrcCamera> camera;

    // The negotiated stream.
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    guint depth = kFewestQueued;  // frames queued at most
    kavelo::SrcFrames frames;
    kavelo::FrameClock clock;
    kavelo::CaptureClock captureClock;  // CLOCK_MONOTONIC on the pipeline's clock
    kavelo::DelayLatency latency;  // the least latency answered
    std::atomic<bool> flushing{false};
    GstClock* lastClock = nullptr;  // the clock of the last frame's time (a reference)
    std::atomic<guint64> pushed{0};   // buffers pushed since the start
    std::atomic<guint64> dropped{0};  // frames dropped since the start (not whole)
    // Fetches the frames from the first create on; halted before the camera changes or closes.
    kavelo::FrameFetcher fetcher;
    // `controls` was set while the camera was open: the streaming thread writes it before the next
    // frame, as the library takes one call at a time on a camera.
    std::atomic<bool> controlsPending{false};
    // Until they are written: the streaming thread pushes no frame meanwhile, so that the frames
    // queued before do not run ahead of the write.
    std::atomic<bool> controlsUnwritten{false};

    ~SrcState()
    {
        if (controls != nullptr)
            gst_structure_free(controls);
        if (lastClock != nullptr)
            gst_object_unref(lastClock);
    }
};

}  // namespace

struct _GstKaveloSrc {
    GstPushSrc parent;
    SrcState state;
};

static void gst_kavelo_src_uri_handler_init(gpointer iface, gpointer data);

G_DEFINE_TYPE_WITH_CODE(GstKaveloSrc, gst_kavelo_src, GST_TYPE_PUSH_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, gst_kavelo_src_uri_handler_init))

namespace {

GstCaps* CameraTimeCaps()
{
    static GstStaticCaps caps = GST_STATIC_CAPS("timestamp/x-kavelo-camera");
    return gst_static_caps_get(&caps);
}

SrcState& StateOf(gpointer object)
{
    return GST_KAVELO_SRC(object)->state;
}

// An error message of the resource domain whose text names the camera.
// `reason`, when not empty, is the library's reason: the error's debug text.
void PostError(GstKaveloSrc* self, GstResourceError code, const std::string& text, const std::string& reason)
{
    GST_ERROR_OBJECT(self, "%s%s%s", text.c_str(), reason.empty() ? "" : ": ", reason.c_str());
    gst_element_message_full(GST_ELEMENT(self), GST_MESSAGE_ERROR, GST_RESOURCE_ERROR, code, g_strdup(text.c_str()),
                             reason.empty() ? nullptr : g_strdup(("the library: " + reason).c_str()), __FILE__,
                             GST_FUNCTION, __LINE__);
}

// The messages of work done under the state's lock, posted once it is let go: a bus handler that
// reads the element's properties in the posting thread must not find it held.
struct Messages {
    std::vector<std::string> warnings;
    std::optional<std::pair<GstResourceError, std::string>> error;
    std::string reason;  // the library's, for the error

    void fail(GstResourceError code, const std::string& text) { error.emplace(code, text); }
    void fail(const kavelo::SrcError& failure)
    {
        error.emplace(failure.code(), failure.what());
        reason = failure.reason();
    }
    void warn(const std::vector<std::string>& more) { warnings.insert(warnings.end(), more.begin(), more.end()); }
    // Posts them; false when there was an error.
    bool post(GstKaveloSrc* self) const
    {
        for (const std::string& warning : warnings)
            GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS, ("%s", warning.c_str()), (nullptr));
        if (error)
            PostError(self, error->first, error->second, reason);
        return !error;
    }
};

// Applies the controls of the file and then of the structure to the open camera (state locked).
// A file that cannot be used is an error; values the camera refuses are warnings.
void ApplyControls(SrcState& state, bool withFile, Messages& messages)
{
    try {
        if (withFile && !state.controlsFile.empty())
            messages.warn(kavelo::SrcControls::ApplyFile(state.camera->entry(), state.controlsFile));
        if (state.controls != nullptr)
            messages.warn(kavelo::SrcControls::Apply(state.camera->entry(), state.controls));
    } catch (const kavelo::SelectError& error) {
        messages.fail(GST_RESOURCE_ERROR_SETTINGS, state.camera->name() + ": " + error.what());
    } catch (const std::exception& error) {
        messages.fail(GST_RESOURCE_ERROR_FAILED, state.camera->name() + ": the controls failed: " + error.what());
    }
}

void SetString(GValue* value, const std::string& text)
{
    g_value_set_string(value, text.empty() ? nullptr : text.c_str());
}

void gst_kavelo_src_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec)
{
    GstKaveloSrc* self = GST_KAVELO_SRC(object);
    SrcState& state = self->state;
    Messages messages;
    std::unique_lock<std::mutex> guard(state.lock);
    switch (id) {
    case PROP_CAMERA:
    case PROP_DEVICE: {
        const char* text = g_value_get_string(value);
        state.selector = text != nullptr ? text : "";
        state.selectorIsDevice = id == PROP_DEVICE;
        break;
    }
    case PROP_CONTROLS: {
        if (state.controls != nullptr)
            gst_structure_free(state.controls);
        const GstStructure* controls = gst_value_get_structure(value);
        state.controls = controls != nullptr ? gst_structure_copy(controls) : nullptr;
        // Set while the camera is open: written before the next frame.
        state.controlsPending = state.camera && state.controls != nullptr;
        state.controlsUnwritten = state.controlsPending.load();
        break;
    }
    case PROP_CONTROLS_FILE: {
        const char* text = g_value_get_string(value);
        state.controlsFile = text != nullptr ? text : "";
        break;
    }
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        break;
    }
    guard.unlock();
    messages.post(self);
}

void gst_kavelo_src_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec)
{
    SrcState& state = StateOf(object);
    std::lock_guard<std::mutex> guard(state.lock);
    switch (id) {
    case PROP_CAMERA:
        SetString(value, state.selector);
        break;
    case PROP_DEVICE_NAME:
        SetString(value, state.deviceName);
        break;
    case PROP_SERIAL:
        SetString(value, state.serial);
        break;
    case PROP_PRODUCT:
        SetString(value, state.product);
        break;
    case PROP_CONTROLS:
        gst_value_set_structure(value, state.controls);
        break;
    case PROP_CONTROLS_FILE:
        SetString(value, state.controlsFile);
        break;
    case PROP_FRAMES_DROPPED:
        g_value_set_uint64(value, state.dropped);
        break;
    case PROP_DEVICE:
        // The node of the camera streamed; before, the node set.
        SetString(value, state.camera ? state.camera->entry().deviceNode
                                      : state.selectorIsDevice ? state.selector : std::string());
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        break;
    }
}

void gst_kavelo_src_finalize(GObject* object)
{
    StateOf(object).~SrcState();
    G_OBJECT_CLASS(gst_kavelo_src_parent_class)->finalize(object);
}

// The properties that name the camera open.
const char* const kCameraProperties[] = {"device-name", "serial", "product", "device"};

void ForgetCamera(SrcState& state)
{
    state.camera.reset();
    state.deviceName.clear();
    state.serial.clear();
    state.product.clear();
}

gboolean gst_kavelo_src_start(GstBaseSrc* base)
{
    GstKaveloSrc* self = GST_KAVELO_SRC(base);
    SrcState& state = self->state;
    Messages messages;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        try {
            state.camera = SrcCamera::Open(state.selector);
        } catch (const kavelo::SrcError& error) {
            messages.fail(error);
        } catch (const std::exception& error) {
            messages.fail(GST_RESOURCE_ERROR_FAILED, std::string("cannot open the camera: ") + error.what());
        }
        if (state.camera) {
            const kavelo::CameraEntry& entry = state.camera->entry();
            state.deviceName = entry.name;
            state.serial = entry.serialNumber.value_or("");
            state.product = kavelo::Names::ProductType(entry.productType);
            GST_INFO_OBJECT(self, "opened %s", state.camera->name().c_str());
            state.controlsPending = false;
            state.controlsUnwritten = false;
            ApplyControls(state, true, messages);
            if (messages.error)
                ForgetCamera(state);
        }
        state.clock.restart();
        state.pushed = 0;
        state.dropped = 0;
        state.flushing = false;
    }
    if (!messages.post(self))
        return FALSE;
    for (const char* name : kCameraProperties)
        g_object_notify(G_OBJECT(self), name);
    return TRUE;
}

// Once the camera is closed, no camera is named.
gboolean gst_kavelo_src_stop(GstBaseSrc* base)
{
    SrcState& state = StateOf(base);
    state.fetcher.halt();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        ForgetCamera(state);
    }
    for (const char* name : kCameraProperties)
        g_object_notify(G_OBJECT(base), name);
    return TRUE;
}

GstCaps* gst_kavelo_src_get_caps(GstBaseSrc* base, GstCaps* filter)
{
    SrcState& state = StateOf(base);
    GstCaps* caps = nullptr;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (state.camera)
            caps = gst_caps_ref(state.camera->caps());
    }
    if (caps == nullptr)
        caps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(base));
    if (filter != nullptr) {
        GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    return caps;
}

// What negotiation needs of the open camera, taken under the state's lock: the streaming thread
// negotiates between start and stop, when the camera stays open.
struct NegotiationView {
    std::shared_ptr<KvCamera> camera;
    std::vector<KvFormat> formats;
    bool firstFormat = false;
    kavelo::SrcCaps::SizeRanges ranges;
};

NegotiationView ViewOf(SrcState& state)
{
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.camera)
        return {};
    return {state.camera->camera(), state.camera->formats(), state.camera->prefersFirstFormat(),
            state.camera->sizeRanges()};
}

// Whether the camera streams fixed `structure`: one of its formats and sizes, with the fields its
// driver gives that format added (or none when it cannot say).
bool Streams(GstBaseSrc* base, const NegotiationView& view, GstStructure* structure)
{
    GstCaps* one = gst_caps_new_full(gst_structure_copy(structure), nullptr);
    const std::optional<kavelo::SrcCaps::Choice> choice = kavelo::SrcCaps::ChoiceOf(one, view.formats, view.ranges);
    gst_caps_unref(one);
    if (!choice)
        return false;
    KvFormatDetails details;
    if (KvGetFormatDetails(view.camera, choice->format, details) != 0) {
        GST_DEBUG_OBJECT(base, "the driver does not say how it delivers %" GST_PTR_FORMAT, structure);
        return true;
    }
    const bool agrees =
        kavelo::SrcFixate::WithDriverFields(structure, details, KvImageFormatFourcc(choice->format.format));
    if (!agrees)
        GST_DEBUG_OBJECT(base, "the driver delivers %" GST_PTR_FORMAT " otherwise", structure);
    return agrees;
}

// v4l2src's negotiation for a generic camera: the caps both sides can do in downstream's order of
// preference, and among them v4l2src's choice (SrcFixate). The maker's cameras negotiate as any
// source does, fixated by gst_kavelo_src_fixate.
gboolean gst_kavelo_src_negotiate(GstBaseSrc* base)
{
    const NegotiationView view = ViewOf(StateOf(base));
    if (!view.camera || view.firstFormat)
        return GST_BASE_SRC_CLASS(gst_kavelo_src_parent_class)->negotiate(base);
    GstPad* pad = GST_BASE_SRC_PAD(base);
    GstCaps* ours = gst_pad_query_caps(pad, nullptr);
    if (ours == nullptr || gst_caps_is_any(ours)) {
        if (ours != nullptr)
            gst_caps_unref(ours);
        return TRUE;
    }
    GstCaps* peer = gst_pad_peer_query_caps(pad, nullptr);
    const bool peerChooses = peer != nullptr && !gst_caps_is_any(peer) && !gst_caps_is_empty(peer);
    GstCaps* caps = peerChooses ? gst_caps_intersect_full(peer, ours, GST_CAPS_INTERSECT_FIRST) : gst_caps_ref(ours);
    gst_caps_unref(ours);
    GstCaps* fixed = nullptr;
    if (!gst_caps_is_empty(caps))
        fixed = kavelo::SrcFixate::LikeV4l2src(caps, peerChooses ? gst_caps_get_structure(peer, 0) : nullptr,
                                               [base, &view](GstStructure* structure) {
                                                   return Streams(base, view, structure);
                                               });
    else
        gst_caps_unref(caps);
    if (peer != nullptr)
        gst_caps_unref(peer);
    if (fixed == nullptr) {
        GST_DEBUG_OBJECT(base, "no format of the camera is one downstream takes");
        return FALSE;
    }
    GST_INFO_OBJECT(base, "fixated to %" GST_PTR_FORMAT, fixed);
    const gboolean set = gst_base_src_set_caps(base, fixed);
    gst_caps_unref(fixed);
    return set;
}

// The maker's cameras without a choice downstream: their first format at its own rate (SrcFixate),
// with the fields the driver gives it.
GstCaps* gst_kavelo_src_fixate(GstBaseSrc* base, GstCaps* caps)
{
    const NegotiationView view = ViewOf(StateOf(base));
    caps = kavelo::SrcFixate::FirstFormat(caps, view.formats);
    if (view.camera && !gst_caps_is_empty(caps))
        Streams(base, view, gst_caps_get_structure(caps, 0));
    return caps;
}

void TakeFormat(GstKaveloSrc* self, SrcState& state, GstCaps* caps, Messages& messages);

void StartFetching(GstKaveloSrc* self);

// The frames are fetched from then on, as a driver fills its buffers from the stream's start: a
// frame that comes before the pipeline plays is not replaced by the next in the library.
gboolean gst_kavelo_src_set_caps(GstBaseSrc* base, GstCaps* caps)
{
    GstKaveloSrc* self = GST_KAVELO_SRC(base);
    SrcState& state = self->state;
    Messages messages;
    // Frames of the format before go, and the camera is idle while its format changes.
    state.fetcher.halt();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        TakeFormat(self, state, caps, messages);
    }
    if (!messages.post(self))
        return FALSE;
    StartFetching(self);
    return TRUE;
}

// Sets the format of `caps` and starts the stream (state locked).
void TakeFormat(GstKaveloSrc* self, SrcState& state, GstCaps* caps, Messages& messages)
{
    if (!state.camera) {
        messages.fail(GST_RESOURCE_ERROR_FAILED, "no camera is open");
        return;
    }
    const std::optional<kavelo::SrcCaps::Choice> choice = kavelo::SrcCaps::ChoiceOf(caps, state.camera->formats(),
                                                                                    state.camera->sizeRanges());
    if (!choice) {
        gchar* text = gst_caps_to_string(caps);
        messages.fail(GST_RESOURCE_ERROR_SETTINGS, state.camera->name() + " has no format " + text);
        g_free(text);
        return;
    }
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    int numerator = 0, denominator = 1;
    gst_structure_get_fraction(structure, "framerate", &numerator, &denominator);
    state.duration = numerator > 0 ? gst_util_uint64_scale_int(GST_SECOND, denominator, numerator) : GST_CLOCK_TIME_NONE;
    state.latency.restart(state.duration);
    state.depth = kFewestQueued;
    if (state.camera->exportsDmaBuf())
        state.depth = kDmaBufQueued;
    else if (GST_CLOCK_TIME_IS_VALID(state.duration) && state.duration > 0)
        state.depth = guint(std::clamp<GstClockTime>((kQueuedTime + state.duration - 1) / state.duration, kFewestQueued,
                                                     kMostQueued));
    try {
        state.camera->stream(*choice);
    } catch (const kavelo::SrcError& error) {
        messages.fail(error);
        return;
    } catch (const std::exception& error) {
        messages.fail(GST_RESOURCE_ERROR_FAILED, state.camera->name() + ": " + error.what());
        return;
    }
    state.frames.negotiated(caps, choice->format, state.camera->exportsDmaBuf());
    state.clock.restart();
    GST_INFO_OBJECT(self, "streaming %" GST_PTR_FORMAT, caps);
}

// Buffers of a pool of this element's own, as large as a frame: the library copies a frame into
// one at once, in its packed layout.
gboolean gst_kavelo_src_decide_allocation(GstBaseSrc* base, GstQuery* query)
{
    SrcState& state = StateOf(base);
    GstCaps* caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    guint minimum = 2, maximum = 0;
    if (gst_query_get_n_allocation_pools(query) > 0) {
        GstBufferPool* offered = nullptr;
        guint size = 0;
        gst_query_parse_nth_allocation_pool(query, 0, &offered, &size, &minimum, &maximum);
        if (offered != nullptr)
            gst_object_unref(offered);
        minimum = std::max(minimum, 2u);
        // The frames queued take buffers of the pool beside those downstream holds: no bound on
        // them (the queue has its own), so that a fetch never waits for one.
        maximum = 0;
    }
    // System memory, with the alignment and padding downstream asks for: the library writes into
    // it, so memory of another kind (GL textures, a device's) would not do.
    GstAllocationParams params;
    gst_allocation_params_init(&params);
    if (gst_query_get_n_allocation_params(query) > 0) {
        GstAllocator* offered = nullptr;
        gst_query_parse_nth_allocation_param(query, 0, &offered, &params);
        if (offered != nullptr)
            gst_object_unref(offered);
    }
    state.frames.downstreamReadsMeta(gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr));
    const guint size = guint(state.frames.capacity());

    GstBufferPool* pool = gst_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, size, minimum, maximum);
    gst_buffer_pool_config_set_allocator(config, nullptr, &params);
    const gboolean configured = gst_buffer_pool_set_config(pool, config);
    if (!configured) {
        gst_object_unref(pool);
        GST_ELEMENT_ERROR(base, RESOURCE, SETTINGS, ("cannot configure the buffer pool"), (nullptr));
        return FALSE;
    }
    if (gst_query_get_n_allocation_pools(query) > 0)
        gst_query_set_nth_allocation_pool(query, 0, pool, size, minimum, maximum);
    else
        gst_query_add_allocation_pool(query, pool, size, minimum, maximum);
    gst_object_unref(pool);
    return TRUE;
}

gboolean gst_kavelo_src_unlock(GstBaseSrc* base)
{
    SrcState& state = StateOf(base);
    state.flushing = true;
    state.fetcher.interrupt();
    return TRUE;
}

// The frames queued before a flush go.
gboolean gst_kavelo_src_unlock_stop(GstBaseSrc* base)
{
    SrcState& state = StateOf(base);
    state.fetcher.halt();
    state.flushing = false;
    return TRUE;
}

gboolean gst_kavelo_src_query(GstBaseSrc* base, GstQuery* query)
{
    if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
        SrcState& state = StateOf(base);
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.camera || !GST_CLOCK_TIME_IS_VALID(state.duration))
            return FALSE;
        // A frame is there a frame's time after its capture began, or later as seen (CoverDelay);
        // a buffer held downstream longer than the frames queued here loses a frame.
        const GstClockTime latency = state.latency.latency();
        gst_query_set_latency(query, TRUE, latency, std::max(latency, state.duration * state.depth));
        return TRUE;
    }
    return GST_BASE_SRC_CLASS(gst_kavelo_src_parent_class)->query(base, query);
}

// The time on the element's clock now and its base time (GST_CLOCK_TIME_NONE each without a
// clock). Another clock than the last frame's makes the stream's times take their offset anew.
std::pair<GstClockTime, GstClockTime> ClockNow(GstElement* element, SrcState& state)
{
    GstClock* clock = gst_element_get_clock(element);
    if (clock == nullptr)
        return {GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE};
    if (clock != state.lastClock) {
        state.clock.reanchor();
        state.captureClock.forget();
        std::swap(clock, state.lastClock);
    }
    const GstClockTime now = gst_clock_get_time(state.lastClock);
    if (clock != nullptr)
        gst_object_unref(clock);
    return {now, gst_element_get_base_time(element)};
}

// The capture time on the element's clock (ClockNow's) of a frame captured at `monotonicNs` on
// CLOCK_MONOTONIC; none without one. A step of the clock puts the times on a new line.
GstClockTime CaptureOnClock(SrcState& state, int64_t monotonicNs)
{
    const kavelo::CaptureClock::OnClock onClock = state.captureClock.convert(state.lastClock, monotonicNs);
    if (onClock.stepped)
        state.clock.reanchor();
    return onClock.time;
}

// A frame came `delay` after its capture: a latency that no longer covers such delays rises
// (DelayLatency), and the pipeline is told to ask for it again.
void CoverDelay(GstKaveloSrc* self, SrcState& state, GstClockTime delay)
{
    GstClockTime latency = GST_CLOCK_TIME_NONE;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.latency.seen(delay))
            return;
        latency = state.latency.latency();
    }
    GST_INFO_OBJECT(self, "frames come %" GST_TIME_FORMAT " after their capture: latency %" GST_TIME_FORMAT,
                    GST_TIME_ARGS(delay), GST_TIME_ARGS(latency));
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_latency(GST_OBJECT(self)));
}

// Writes the controls set while the camera was open, on the streaming thread: before a frame is
// fetched, and between the waits for one, so that a camera that sends none (one waiting for its
// trigger) takes them too.
void WritePendingControls(GstKaveloSrc* self)
{
    SrcState& state = self->state;
    if (!state.controlsPending.exchange(false))
        return;
    Messages messages;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        ApplyControls(state, false, messages);
        state.controlsUnwritten = state.controlsPending.load();
    }
    messages.post(self);
}

// Waits while the fetching thread writes the controls set while the camera streams (it does
// before its next fetch, or within a wait for a frame).
void AwaitControls(SrcState& state)
{
    while (state.controlsUnwritten && !state.flushing && state.fetcher.running())
        g_usleep(1000);
}

// A frame dropped (corrupted, empty, or a raw one of another length than its format's): counted,
// told in a QoS message as a sink tells of the buffers it drops, and the next buffer is a
// discontinuity.
void Dropped(GstKaveloSrc* self, SrcState& state)
{
    const guint64 dropped = ++state.dropped;
    state.clock.markGap();
    const auto [arrival, base] = ClockNow(GST_ELEMENT(self), state);
    const GstClockTime running =
        GST_CLOCK_TIME_IS_VALID(arrival) ? (arrival > base ? arrival - base : 0) : GST_CLOCK_TIME_NONE;
    GST_DEBUG_OBJECT(self, "dropped a frame that is not whole (%" G_GUINT64_FORMAT " so far)", dropped);
    GstMessage* message = gst_message_new_qos(GST_OBJECT(self), TRUE, running, running, running, state.duration);
    gst_message_set_qos_values(message, 0, 1.0, 1000000);
    gst_message_set_qos_stats(message, GST_FORMAT_BUFFERS, state.pushed.load(), dropped);
    gst_element_post_message(GST_ELEMENT(self), message);
    g_object_notify(G_OBJECT(self), "frames-dropped");
}

// The next frame of the camera, on the fetcher's thread, and the clock's time once it came.
kavelo::SrcFrames::Fetched FetchFrame(GstKaveloSrc* self, const std::atomic<bool>& halt)
{
    SrcState& state = self->state;
    kavelo::SrcFrames::Fetched fetched;
    // A pool let go while the element decides its allocation anew says it is flushing: the next
    // one is there in a moment.
    // Fetching begins once the format is set, before the allocation is decided: the pool comes.
    fetched.flow = GST_FLOW_FLUSHING;
    for (bool first = true; fetched.flow == GST_FLOW_FLUSHING && !halt; first = false) {
        if (!first)
            g_usleep(1000);
        WritePendingControls(self);
        GstBufferPool* pool = gst_base_src_get_buffer_pool(GST_BASE_SRC(self));
        if (pool == nullptr)
            continue;
        fetched = state.frames.next(*state.camera, pool, halt);
        gst_object_unref(pool);
    }
    if (GstClock* clock = gst_element_get_clock(GST_ELEMENT(self))) {
        fetched.arrival = gst_clock_get_time(clock);
        gst_object_unref(clock);
    }
    return fetched;
}

void StartFetching(GstKaveloSrc* self)
{
    self->state.fetcher.start([self](const std::atomic<bool>& halt) { return FetchFrame(self, halt); },
                              self->state.depth);
}

GstFlowReturn gst_kavelo_src_create(GstPushSrc* push, GstBuffer** out)
{
    GstKaveloSrc* self = GST_KAVELO_SRC(push);
    SrcState& state = self->state;
    if (!state.camera)
        return GST_FLOW_NOT_NEGOTIATED;
    StartFetching(self);
    AwaitControls(state);
    kavelo::SrcFrames::Fetched fetched;
    do {
        bool lost = false;
        fetched = state.fetcher.pop(lost);
        if (lost)
            state.clock.markGap();
        if (fetched.dropped)
            Dropped(self, state);
    } while (fetched.dropped && fetched.flow == GST_FLOW_OK);
    if (fetched.error)
        PostError(self, fetched.error->first, fetched.error->second, "");
    if (fetched.flow != GST_FLOW_OK)
        return fetched.flow;
    const KvFrameInfo& info = fetched.info;
    // A frame fetched before the pipeline had a clock (while it was paused at the start) arrived
    // for the clock now.
    const auto [now, base] = ClockNow(GST_ELEMENT(self), state);
    const GstClockTime arrival = GST_CLOCK_TIME_IS_VALID(fetched.arrival) ? fetched.arrival : now;
    const GstClockTime capture = CaptureOnClock(state, info.monotonicNs);
    state.clock.stamp(fetched.buffer, {info.sequence, info.timestampNs, capture, arrival, base}, state.duration);
    GST_LOG_OBJECT(self,
                   "frame %" G_GINT64_FORMAT ": camera time %" G_GINT64_FORMAT ", monotonic %" G_GINT64_FORMAT
                   ", captured %" GST_TIME_FORMAT " arrived %" GST_TIME_FORMAT " on the clock, PTS %" GST_TIME_FORMAT,
                   info.sequence, info.timestampNs, info.monotonicNs, GST_TIME_ARGS(capture), GST_TIME_ARGS(arrival),
                   GST_TIME_ARGS(GST_BUFFER_PTS(fetched.buffer)));
    if (!fetched.waited && GST_CLOCK_TIME_IS_VALID(fetched.arrival) && GST_CLOCK_TIME_IS_VALID(capture))
        CoverDelay(self, state, fetched.arrival > capture ? fetched.arrival - capture : 0);
    if (info.timestampNs >= 0) {
        GstCaps* reference = CameraTimeCaps();
        gst_buffer_add_reference_timestamp_meta(fetched.buffer, reference, GstClockTime(info.timestampNs),
                                                state.duration);
        gst_caps_unref(reference);
    }
    ++state.pushed;
    kvbase::HandBack(fetched.buffer);
    *out = fetched.buffer;
    return GST_FLOW_OK;
}

// The URI "kavelo://SELECTOR" chooses the camera as "camera" does (percent-escaped:
// kavelo://0, kavelo://SN0001, kavelo:///dev/video0, kavelo://DRO%20Simulated); "kavelo://" is
// the first camera found.
GstURIType UriType(GType)
{
    return GST_URI_SRC;
}

const gchar* const* UriProtocols(GType)
{
    static const gchar* const protocols[] = {kUriScheme, nullptr};
    return protocols;
}

gchar* UriOf(GstURIHandler* handler)
{
    SrcState& state = StateOf(handler);
    std::lock_guard<std::mutex> guard(state.lock);
    gchar* escaped = g_uri_escape_string(state.selector.c_str(), "/", TRUE);
    gchar* uri = g_strconcat(kUriScheme, "://", escaped, nullptr);
    g_free(escaped);
    return uri;
}

gboolean SetUri(GstURIHandler* handler, const gchar* uri, GError** error)
{
    GstElement* element = GST_ELEMENT(handler);
    GST_OBJECT_LOCK(element);
    const bool started = GST_STATE(element) > GST_STATE_READY;
    GST_OBJECT_UNLOCK(element);
    if (started) {
        g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE,
                    "the camera of a kavelosrc is chosen before it starts (in NULL or READY)");
        return FALSE;
    }
    const std::string prefix = std::string(kUriScheme) + "://";
    if (uri == nullptr || g_ascii_strncasecmp(uri, prefix.c_str(), prefix.size()) != 0) {
        g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_UNSUPPORTED_PROTOCOL, "not a %s URI: %s", prefix.c_str(),
                    uri != nullptr ? uri : "(none)");
        return FALSE;
    }
    gchar* selector = g_uri_unescape_string(uri + prefix.size(), nullptr);
    if (selector == nullptr) {
        g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "a camera of a %s URI cannot be read: %s",
                    prefix.c_str(), uri);
        return FALSE;
    }
    {
        SrcState& state = StateOf(handler);
        std::lock_guard<std::mutex> guard(state.lock);
        state.selector = selector;
        state.selectorIsDevice = false;
    }
    g_free(selector);
    g_object_notify(G_OBJECT(handler), "camera");
    return TRUE;
}

void InstallProperties(GObjectClass* object)
{
    g_object_class_install_property(
        object, PROP_CAMERA,
        g_param_spec_string("camera", "Camera",
                            "The camera, as kavelo -c chooses it: its index in `kavelo list`, serial number, USB "
                            "location or port, or device node; empty for the first camera found",
                            nullptr,
                            GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        object, PROP_DEVICE_NAME,
        g_param_spec_string("device-name", "Device name", "The name of the camera streamed (once started)", nullptr,
                            GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        object, PROP_SERIAL,
        g_param_spec_string("serial", "Serial number", "The serial number of the camera streamed, when it has one",
                            nullptr, GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        object, PROP_PRODUCT,
        g_param_spec_string("product", "Product type",
                            "The product type of the camera streamed, as kavelo names it (generic, qapu, qapo, ...)",
                            nullptr, GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        object, PROP_CONTROLS,
        g_param_spec_boxed("controls", "Controls",
                           "Camera controls by kavelo's names, e.g. \"controls,Brightness=3\": applied when the "
                           "camera opens, and before the next frame when set while it streams; each value the camera "
                           "refuses is a warning naming the control, the value and its range",
                           GST_TYPE_STRUCTURE,
                           GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
    g_object_class_install_property(
        object, PROP_CONTROLS_FILE,
        g_param_spec_string("controls-file", "Controls file",
                            "A file saved by `kavelo controls save`, applied when the camera opens (before the "
                            "controls property)",
                            nullptr,
                            GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        object, PROP_DEVICE,
        g_param_spec_string("device", "Device",
                            "The camera's device node, as v4l2src takes it (/dev/video0): the same choice as camera= "
                            "with a node, the one set last counting; reads the node of the camera streamed once "
                            "started",
                            nullptr,
                            GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        object, PROP_FRAMES_DROPPED,
        g_param_spec_uint64("frames-dropped", "Frames dropped",
                            "Frames dropped since the start as not whole (marked corrupted by the capture, empty, "
                            "or raw of another length than their format's); each is also a QoS message",
                            0, G_MAXUINT64, 0, GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
}

}  // namespace

static void gst_kavelo_src_class_init(GstKaveloSrcClass* klass)
{
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->set_property = gst_kavelo_src_set_property;
    object->get_property = gst_kavelo_src_get_property;
    object->finalize = gst_kavelo_src_finalize;
    InstallProperties(object);

    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element, "Kavelo camera source", "Source/Video",
                                          "Frames of a camera of the Kavelo SDK", "KaveloSDK");
    GstCaps* caps = kavelo::SrcCaps::Template();
    gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);

    GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
    base->start = gst_kavelo_src_start;
    base->stop = gst_kavelo_src_stop;
    base->get_caps = gst_kavelo_src_get_caps;
    base->negotiate = gst_kavelo_src_negotiate;
    base->fixate = gst_kavelo_src_fixate;
    base->set_caps = gst_kavelo_src_set_caps;
    base->decide_allocation = gst_kavelo_src_decide_allocation;
    base->unlock = gst_kavelo_src_unlock;
    base->unlock_stop = gst_kavelo_src_unlock_stop;
    base->query = gst_kavelo_src_query;
    GST_PUSH_SRC_CLASS(klass)->create = gst_kavelo_src_create;
    GST_DEBUG_CATEGORY_INIT(kavelo_src_debug, "kavelosrc", 0, "Kavelo camera source");
}

static void gst_kavelo_src_uri_handler_init(gpointer iface, gpointer)
{
    GstURIHandlerInterface* handler = static_cast<GstURIHandlerInterface*>(iface);
    handler->get_type = UriType;
    handler->get_protocols = UriProtocols;
    handler->get_uri = UriOf;
    handler->set_uri = SetUri;
}

static void gst_kavelo_src_init(GstKaveloSrc* self)
{
    // The C++ part lives in the instance's own memory: made here, destroyed in finalize.
    new (&self->state) SrcState();
    self->state.frames.betweenWaits([self] { WritePendingControls(self); });
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}

gboolean gst_kavelo_src_register(GstPlugin* plugin)
{
    return gst_element_register(plugin, "kavelosrc", GST_RANK_NONE, GST_TYPE_KAVELO_SRC);
}
