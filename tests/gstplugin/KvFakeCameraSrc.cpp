#include "KvFakeCameraSrc.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gst/allocators/gstdmabuf.h>
#include <gst/base/gstpushsrc.h>
#include <gst/video/video.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>
#include <ctime>

#include "BarsJpeg.h"
#include "DemoPicture.h"
#include "FakeFrame.h"
#include "InStepFrames.h"
#include "kavelo-base/KvBaseThreadHandOff.h"

namespace {

// CLOCK_MONOTONIC in ns, the clock the kernel stamps V4L2 buffers on.
gint64 MonotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return gint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

enum Property : guint {
    PROP_0,
    PROP_SEED,
    PROP_FRAME_BUDGET,
    PROP_PACE,
    PROP_CORRUPT_NEXT,
    PROP_ERROR_NEXT,
    PROP_EOS_NEXT,
    PROP_FAIL_START,
    PROP_FRAME_SIZE,
    PROP_JPEG_SIZE,
    PROP_DMABUF,
    PROP_DMABUF_BLOCKS,
    PROP_FRAMES_PRODUCED,
    PROP_OFFERED_CAPS,
    PROP_STRIDE_PADDING,
    PROP_META_WIDTH,
    PROP_DEVICE,
    PROP_EXTRA_CONTROLS,
    PROP_DEVICE_NAME,
    PROP_CAMERA_NAME,
    PROP_FAIL_CAMERAS,
    PROP_PICTURE,
    PROP_STREAM_ON,
    PROP_TIMESTAMPS,
    PROP_LOSE_EVERY,
    PROP_BUDGET_FILE,
    PROP_MONOTONIC_GRID,
    PROP_START_DELAY_MS,
    PROP_IO_MODE,
    PROP_IN_STEP,
    PROP_START_AFTER,
};

enum ElementProperties : unsigned {
    HAS_DEVICE = 1u << 0,
    HAS_EXTRA_CONTROLS = 1u << 1,
    HAS_DEVICE_NAME = 1u << 2,
    HAS_CAMERA_NAME = 1u << 3,
};

#define KV_RAW_FORMATS \
    "{ YUY2, UYVY, NV12, BGRA, BGRx, BGR, RGB16, RGB, GRAY8, I420, xRGB, GRAY16_LE, GRAY16_BE }"
#define KV_RANGES "width=(int)[1,32768], height=(int)[1,32768], framerate=(fraction)[0/1,2147483647/1]"

// One fake element: its factory name, type name, caps and element-specific properties.
// v4l2src's "io-mode" for frames in buffers the driver exports as dma-buf.
constexpr gint kIoModeDmabuf = 4;
// The buffers of the source's own pool (the frames a driver queues).
constexpr guint kPoolBuffers = 2;

struct FakeElement {
    const char* factory;
    const char* typeName;
    const char* longName;
    const char* caps;
    unsigned properties;
};

const FakeElement kElements[] = {
    {"v4l2src", "KvFakeV4l2Src", "Fake V4L2 camera source",
     "video/x-raw, format=(string)" KV_RAW_FORMATS ", " KV_RANGES "; image/jpeg, " KV_RANGES
     "; video/x-bayer, format=(string){ bggr, gbrg, grbg, rggb }, " KV_RANGES
     "; video/x-h264, stream-format=(string)byte-stream, alignment=(string)au, " KV_RANGES,
     HAS_DEVICE | HAS_EXTRA_CONTROLS},
    {"nvv4l2camerasrc", "KvFakeNvCameraSrc", "Fake NVMM camera source",
     "video/x-raw(memory:NVMM), format=(string)" KV_RAW_FORMATS ", " KV_RANGES "; image/jpeg(memory:NVMM), " KV_RANGES,
     HAS_DEVICE},
    {"icamerasrc", "KvFakeICameraSrc", "Fake IPU camera source",
     "video/x-raw, format=(string)" KV_RAW_FORMATS ", " KV_RANGES "; image/jpeg, " KV_RANGES, HAS_DEVICE_NAME},
    {"libcamerasrc", "KvFakeLibcameraSrc", "Fake libcamera source",
     "video/x-raw, format=(string)" KV_RAW_FORMATS ", " KV_RANGES "; image/jpeg, " KV_RANGES, HAS_CAMERA_NAME},
};

struct KvFakeCameraSrc {
    GstPushSrc parent;

    // Control, guarded by sync (standard threads, so that thread checkers see the locking).
    struct Sync {
        std::mutex mutex;
        std::condition_variable cond;
    } sync;
    guint seed;
    gint frameBudget;
    gchar* budgetFile;       // with "budget-file": the file that holds the frames allowed since start
    guint64 fileBudgetUsed;  // frames let go since start while a budget file was set
    gboolean pace;
    gint corruptNext;
    gboolean errorNext;
    gboolean eosNext;
    gboolean failStart;
    guint frameSize;
    guint jpegSize;
    guint stridePadding;
    guint metaWidth;
    gboolean dmabuf;
    guint dmabufBlockCount;  // "dmabuf-blocks": how many dma-buf blocks frames are filled into again
    gboolean picture;
    gchar* timestamps;  // where a frame's capture time goes: "pts" (as v4l2src), "dts" or "none"
    guint64 produced;
    guint loseEvery;  // after each that many frames pushed, a frame number goes unused (a lost frame)
    guint64 lost;
    gint64 monotonicGrid;  // with a value >= 0, the phase in ns of the CLOCK_MONOTONIC grid frames are made on
    guint startDelayMs;    // the first frame comes no sooner than this after the start
    gboolean inStep;       // each frame made once the one before was read (InStepFrames.h)
    gchar* startAfter;     // the first frame waits until a camera in step streaming this device made one
    gboolean flushing;
    GstCaps* offeredCaps;

    // Element properties.
    gchar* device;
    gboolean streamOn;
    GstStructure* extraControls;
    gint deviceName;
    gchar* cameraName;
    gchar* failCameras;
    gint ioMode;  // v4l2src's "io-mode"

    // Streaming state, owned by the streaming thread between start and stop.
    gboolean jpeg;
    gint width;   // the negotiated frame size
    gint height;
    gsize capsSize;
    gboolean rawLayout;  // videoInfo holds the negotiated raw layout
    GstVideoInfo videoInfo;
    gint fpsN;
    gint fpsD;
    gint64 firstFrameTime;
    GstClockTime firstCaptureTime;  // the running time of the stream's first frame
    gint64 startedNs;               // CLOCK_MONOTONIC at the start
    gint64 lastGridSlot;            // the grid slot of the frame before (-1: none yet)
    guint64 lastGridNumber;         // that frame's number
    GstBufferPool* pool;
    GstAllocator* dmabufAllocator;
    // In step: the camera's place from its first frame to its stop (built in place, as sync is).
    struct Step {
        std::shared_ptr<kvfake::InStepFrames::Place> place;
    } step;
    // The dma-buf blocks of "dmabuf-blocks", each held once here; a block no frame holds besides is
    // free for the next fill.
    GPtrArray* dmabufBlocks;
    int streamFd;  // the device held open between start and stop with "stream-on"; -1 otherwise
};

struct KvFakeCameraSrcClass {
    GstPushSrcClass parent_class;
    const FakeElement* element;
};

GType kv_fake_camera_src_get_type();
#define KV_FAKE_CAMERA_SRC(obj) (reinterpret_cast<KvFakeCameraSrc*>(obj))

G_DEFINE_ABSTRACT_TYPE(KvFakeCameraSrc, kv_fake_camera_src, GST_TYPE_PUSH_SRC)

class Lock : public std::unique_lock<std::mutex> {
public:
    explicit Lock(KvFakeCameraSrc* self) : std::unique_lock<std::mutex>(self->sync.mutex) {}
};

void ApplyEnvironmentDefaults(GObject* object, const char* factory)
{
    const char* defaults = g_getenv("KVFAKE_DEFAULTS");
    if (!defaults || !*defaults)
        return;
    gchar** entries = g_strsplit(defaults, ";", -1);
    for (gchar** entry = entries; *entry; ++entry) {
        GstStructure* structure = gst_structure_from_string(*entry, nullptr);
        if (!structure)
            continue;
        if (gst_structure_has_name(structure, factory)) {
            const gint fields = gst_structure_n_fields(structure);
            for (gint i = 0; i < fields; ++i) {
                const gchar* name = gst_structure_nth_field_name(structure, i);
                if (g_object_class_find_property(G_OBJECT_GET_CLASS(object), name))
                    g_object_set_property(object, name, gst_structure_get_value(structure, name));
            }
        }
        gst_structure_free(structure);
    }
    g_strfreev(entries);
}

void kv_fake_camera_src_init(KvFakeCameraSrc* self)
{
    // GObject zero-fills the instance; the C++ members are built in place.
    new (&self->sync) KvFakeCameraSrc::Sync();
    new (&self->step) KvFakeCameraSrc::Step();
    self->frameBudget = -1;
    self->pace = TRUE;
    self->fpsD = 1;
    self->streamFd = -1;
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
    // Like v4l2src, the source stamps each frame with its capture time itself.
    gst_base_src_set_do_timestamp(GST_BASE_SRC(self), FALSE);
    self->timestamps = g_strdup("pts");
    self->monotonicGrid = -1;
}

// Runs after the base's instance initialisation, with the element's own class.
void kv_fake_element_instance_init(GTypeInstance* instance, gpointer g_class)
{
    ApplyEnvironmentDefaults(G_OBJECT(instance), static_cast<KvFakeCameraSrcClass*>(g_class)->element->factory);
}

void kv_fake_camera_src_finalize(GObject* object)
{
    KvFakeCameraSrc* self = KV_FAKE_CAMERA_SRC(object);
    if (self->streamFd >= 0)
        ::close(self->streamFd);
    g_free(self->device);
    g_free(self->cameraName);
    g_free(self->failCameras);
    g_free(self->timestamps);
    g_free(self->budgetFile);
    g_free(self->startAfter);
    if (self->extraControls)
        gst_structure_free(self->extraControls);
    gst_clear_caps(&self->offeredCaps);
    self->step.~Step();
    self->sync.~Sync();
    G_OBJECT_CLASS(kv_fake_camera_src_parent_class)->finalize(object);
}

void kv_fake_camera_src_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    KvFakeCameraSrc* self = KV_FAKE_CAMERA_SRC(object);
    Lock lock(self);
    switch (id) {
    case PROP_SEED:
        self->seed = g_value_get_uint(value);
        break;
    case PROP_FRAME_BUDGET:
        self->frameBudget = g_value_get_int(value);
        break;
    case PROP_BUDGET_FILE:
        g_free(self->budgetFile);
        self->budgetFile = g_value_dup_string(value);
        break;
    case PROP_PACE:
        self->pace = g_value_get_boolean(value);
        break;
    case PROP_MONOTONIC_GRID:
        self->monotonicGrid = g_value_get_int64(value);
        break;
    case PROP_START_DELAY_MS:
        self->startDelayMs = g_value_get_uint(value);
        break;
    case PROP_IN_STEP:
        self->inStep = g_value_get_boolean(value);
        break;
    case PROP_START_AFTER:
        g_free(self->startAfter);
        self->startAfter = g_value_dup_string(value);
        break;
    case PROP_CORRUPT_NEXT:
        self->corruptNext = g_value_get_int(value);
        break;
    case PROP_ERROR_NEXT:
        self->errorNext = g_value_get_boolean(value);
        break;
    case PROP_EOS_NEXT:
        self->eosNext = g_value_get_boolean(value);
        break;
    case PROP_FAIL_START:
        self->failStart = g_value_get_boolean(value);
        break;
    case PROP_FRAME_SIZE:
        self->frameSize = g_value_get_uint(value);
        break;
    case PROP_STRIDE_PADDING:
        self->stridePadding = g_value_get_uint(value);
        break;
    case PROP_META_WIDTH:
        self->metaWidth = g_value_get_uint(value);
        break;
    case PROP_JPEG_SIZE:
        self->jpegSize = g_value_get_uint(value);
        break;
    case PROP_LOSE_EVERY:
        self->loseEvery = g_value_get_uint(value);
        break;
    case PROP_TIMESTAMPS:
        g_free(self->timestamps);
        self->timestamps = g_value_dup_string(value);
        break;
    case PROP_PICTURE:
        self->picture = g_value_get_boolean(value);
        break;
    case PROP_DMABUF:
        self->dmabuf = g_value_get_boolean(value);
        break;
    case PROP_DMABUF_BLOCKS:
        self->dmabufBlockCount = g_value_get_uint(value);
        break;
    case PROP_OFFERED_CAPS:
        gst_clear_caps(&self->offeredCaps);
        self->offeredCaps = static_cast<GstCaps*>(g_value_dup_boxed(value));
        break;
    case PROP_DEVICE:
        g_free(self->device);
        self->device = g_value_dup_string(value);
        break;
    case PROP_STREAM_ON:
        self->streamOn = g_value_get_boolean(value);
        break;
    case PROP_EXTRA_CONTROLS:
        if (self->extraControls)
            gst_structure_free(self->extraControls);
        self->extraControls = static_cast<GstStructure*>(g_value_dup_boxed(value));
        break;
    case PROP_DEVICE_NAME:
        self->deviceName = g_value_get_int(value);
        break;
    case PROP_CAMERA_NAME:
        g_free(self->cameraName);
        self->cameraName = g_value_dup_string(value);
        break;
    case PROP_FAIL_CAMERAS:
        g_free(self->failCameras);
        self->failCameras = g_value_dup_string(value);
        break;
    case PROP_IO_MODE:
        self->ioMode = g_value_get_enum(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    // A raised budget or a new instruction may let a waiting frame go.
    self->sync.cond.notify_all();
}

void kv_fake_camera_src_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    KvFakeCameraSrc* self = KV_FAKE_CAMERA_SRC(object);
    Lock lock(self);
    switch (id) {
    case PROP_SEED:
        g_value_set_uint(value, self->seed);
        break;
    case PROP_FRAME_BUDGET:
        g_value_set_int(value, self->frameBudget);
        break;
    case PROP_BUDGET_FILE:
        g_value_set_string(value, self->budgetFile);
        break;
    case PROP_PACE:
        g_value_set_boolean(value, self->pace);
        break;
    case PROP_CORRUPT_NEXT:
        g_value_set_int(value, self->corruptNext);
        break;
    case PROP_ERROR_NEXT:
        g_value_set_boolean(value, self->errorNext);
        break;
    case PROP_EOS_NEXT:
        g_value_set_boolean(value, self->eosNext);
        break;
    case PROP_FAIL_START:
        g_value_set_boolean(value, self->failStart);
        break;
    case PROP_FRAME_SIZE:
        g_value_set_uint(value, self->frameSize);
        break;
    case PROP_STRIDE_PADDING:
        g_value_set_uint(value, self->stridePadding);
        break;
    case PROP_META_WIDTH:
        g_value_set_uint(value, self->metaWidth);
        break;
    case PROP_JPEG_SIZE:
        g_value_set_uint(value, self->jpegSize);
        break;
    case PROP_LOSE_EVERY:
        g_value_set_uint(value, self->loseEvery);
        break;
    case PROP_MONOTONIC_GRID:
        g_value_set_int64(value, self->monotonicGrid);
        break;
    case PROP_START_DELAY_MS:
        g_value_set_uint(value, self->startDelayMs);
        break;
    case PROP_IN_STEP:
        g_value_set_boolean(value, self->inStep);
        break;
    case PROP_START_AFTER:
        g_value_set_string(value, self->startAfter);
        break;
    case PROP_TIMESTAMPS:
        g_value_set_string(value, self->timestamps);
        break;
    case PROP_PICTURE:
        g_value_set_boolean(value, self->picture);
        break;
    case PROP_DMABUF:
        g_value_set_boolean(value, self->dmabuf);
        break;
    case PROP_DMABUF_BLOCKS:
        g_value_set_uint(value, self->dmabufBlockCount);
        break;
    case PROP_FRAMES_PRODUCED:
        g_value_set_uint64(value, self->produced);
        break;
    case PROP_OFFERED_CAPS:
        g_value_set_boxed(value, self->offeredCaps);
        break;
    case PROP_DEVICE:
        g_value_set_string(value, self->device);
        break;
    case PROP_STREAM_ON:
        g_value_set_boolean(value, self->streamOn);
        break;
    case PROP_EXTRA_CONTROLS:
        g_value_set_boxed(value, self->extraControls);
        break;
    case PROP_DEVICE_NAME:
        g_value_set_int(value, self->deviceName);
        break;
    case PROP_CAMERA_NAME:
        g_value_set_string(value, self->cameraName);
        break;
    case PROP_FAIL_CAMERAS:
        g_value_set_string(value, self->failCameras);
        break;
    case PROP_IO_MODE:
        g_value_set_enum(value, self->ioMode);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
}

bool CameraListed(const gchar* list, const gchar* camera)
{
    if (!list || !camera)
        return false;
    gchar** names = g_strsplit(list, ",", -1);
    bool found = false;
    for (gchar** name = names; *name && !found; ++name)
        found = std::strcmp(g_strstrip(*name), camera) == 0;
    g_strfreev(names);
    return found;
}

// "stream-on": the device stays open until the stop and is told that streaming starts (a node
// model may follow it). A device another program streams answers EBUSY: the start fails as
// v4l2src's does, with RESOURCE BUSY; other answers do not matter to the fake.
// The buffer type v4l2src streams a node with: multi-planar wherever the node offers it.
int CaptureTypeOf(int fd)
{
    v4l2_capability capability{};
    if (::ioctl(fd, VIDIOC_QUERYCAP, &capability) != 0)
        return V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const __u32 caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE) ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
}

bool StreamOn(KvFakeCameraSrc* self, int fd, const std::string& device)
{
    int type = CaptureTypeOf(fd);
    if (::ioctl(fd, VIDIOC_STREAMON, &type) != 0 && errno == EBUSY) {
        ::close(fd);
        GST_ELEMENT_ERROR(self, RESOURCE, BUSY, ("Device '%s' is busy", device.c_str()), (nullptr));
        return false;
    }
    self->streamFd = fd;
    return true;
}

// "io-mode" dmabuf: as v4l2src's pool, asks the driver for MMAP buffers and their export; a driver
// that refuses either fails the start (the real element cannot allocate its buffers). The buffers
// are given back at once: the fake's frames are its own.
bool ExportsBuffers(KvFakeCameraSrc* self, int fd, const std::string& device)
{
    const __u32 type = static_cast<__u32>(CaptureTypeOf(fd));
    v4l2_requestbuffers request{};
    request.count = 4;
    request.type = type;
    request.memory = V4L2_MEMORY_MMAP;
    bool exported = false;
    if (::ioctl(fd, VIDIOC_REQBUFS, &request) == 0 && request.count > 0) {
        v4l2_exportbuffer exportRequest{};
        exportRequest.type = type;
        exportRequest.index = 0;
        exportRequest.flags = O_CLOEXEC | O_RDWR;
        exported = ::ioctl(fd, VIDIOC_EXPBUF, &exportRequest) == 0;
        if (exported)
            ::close(exportRequest.fd);
        request.count = 0;
        ::ioctl(fd, VIDIOC_REQBUFS, &request);
    }
    if (!exported) {
        ::close(fd);
        GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("Failed to export DMABUF of '%s'", device.c_str()), (nullptr));
    }
    return exported;
}

void StreamOff(KvFakeCameraSrc* self)
{
    if (self->streamFd < 0)
        return;
    int type = CaptureTypeOf(self->streamFd);
    ::ioctl(self->streamFd, VIDIOC_STREAMOFF, &type);
    ::close(self->streamFd);
    self->streamFd = -1;
}

// Defaults for the element of one device only ("v4l2src:/dev/video1, ..."), once its device is set.
void ApplyDeviceDefaults(KvFakeCameraSrc* self)
{
    std::string device;
    {
        Lock lock(self);
        device = self->device ? self->device : "";
    }
    if (device.empty())
        return;
    const char* factory = reinterpret_cast<KvFakeCameraSrcClass*>(G_OBJECT_GET_CLASS(self))->element->factory;
    ApplyEnvironmentDefaults(G_OBJECT(self), (std::string(factory) + ":" + device).c_str());
}

gboolean kv_fake_camera_src_start(GstBaseSrc* base)
{
    KvFakeCameraSrc* self = KV_FAKE_CAMERA_SRC(base);
    ApplyDeviceDefaults(self);
    gboolean failStart;
    std::string device;
    bool cameraFails;
    bool streamOn;
    gint ioMode;
    {
        Lock lock(self);
        failStart = self->failStart;
        ioMode = self->ioMode;
        device = self->device ? self->device : "";
        streamOn = self->streamOn;
        cameraFails = CameraListed(self->failCameras, self->cameraName);
        self->produced = 0;
        self->fileBudgetUsed = 0;
        self->lost = 0;
        self->firstFrameTime = 0;
        self->firstCaptureTime = GST_CLOCK_TIME_NONE;
        self->startedNs = MonotonicNow();
        self->lastGridSlot = -1;
        self->lastGridNumber = 0;
        self->step.place.reset();
    }
    if (failStart || cameraFails) {
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ_WRITE, ("Fake camera refused to start"), (nullptr));
        return FALSE;
    }
    if (!device.empty()) {
        const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("Cannot open device '%s'", device.c_str()), (nullptr));
            return FALSE;
        }
        if (ioMode == kIoModeDmabuf && !ExportsBuffers(self, fd, device))
            return FALSE;
        if (streamOn)
            return StreamOn(self, fd, device) ? TRUE : FALSE;
        else
            ::close(fd);
    }
    return TRUE;
}

void ReleasePool(KvFakeCameraSrc* self)
{
    if (self->pool) {
        gst_buffer_pool_set_active(self->pool, FALSE);
        gst_object_unref(self->pool);
        self->pool = nullptr;
    }
}

gboolean kv_fake_camera_src_stop(GstBaseSrc* base)
{
    KvFakeCameraSrc* self = KV_FAKE_CAMERA_SRC(base);
    StreamOff(self);
    {
        Lock lock(self);
        if (self->step.place)
            kvfake::InStepFrames::Leave(self->step.place);
        self->step.place.reset();
    }
    ReleasePool(self);
    if (self->dmabufBlocks) {
        g_ptr_array_unref(self->dmabufBlocks);
        self->dmabufBlocks = nullptr;
    }
    if (self->dmabufAllocator) {
        gst_object_unref(self->dmabufAllocator);
        self->dmabufAllocator = nullptr;
    }
    return TRUE;
}

GstCaps* kv_fake_camera_src_fixate(GstBaseSrc* base, GstCaps* caps)
{
    caps = gst_caps_make_writable(caps);
    caps = gst_caps_truncate(caps);
    GstStructure* structure = gst_caps_get_structure(caps, 0);
    gst_structure_fixate_field_nearest_int(structure, "width", 640);
    gst_structure_fixate_field_nearest_int(structure, "height", 480);
    gst_structure_fixate_field_nearest_fraction(structure, "framerate", 30, 1);
    if (gst_structure_has_field(structure, "format"))
        gst_structure_fixate_field(structure, "format");
    return GST_BASE_SRC_CLASS(kv_fake_camera_src_parent_class)->fixate(base, caps);
}

gboolean kv_fake_camera_src_set_caps(GstBaseSrc* base, GstCaps* caps)
{
    KvFakeCameraSrc* self = KV_FAKE_CAMERA_SRC(base);
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    gint width = 0;
    gint height = 0;
    if (!gst_structure_get_int(structure, "width", &width) || !gst_structure_get_int(structure, "height", &height))
        return FALSE;
    gint fpsN = 0;
    gint fpsD = 1;
    if (!gst_structure_get_fraction(structure, "framerate", &fpsN, &fpsD))
        fpsN = 0;

    const bool jpeg = gst_structure_has_name(structure, "image/jpeg");
    gsize size = 0;
    self->rawLayout = FALSE;
    if (jpeg) {
        Lock lock(self);
        size = self->jpegSize ? self->jpegSize : static_cast<gsize>(width) * height / 4;
    } else {
        // GStreamer reads Bayer and coded caps as an "encoded" video format without a layout.
        self->rawLayout = gst_structure_has_name(structure, "video/x-raw") &&
                          gst_video_info_from_caps(&self->videoInfo, caps);
        if (self->rawLayout)
            size = GST_VIDEO_INFO_SIZE(&self->videoInfo);
        else if (gst_structure_has_name(structure, "video/x-bayer"))
            size = static_cast<gsize>(width) * height;  // one byte per pixel, as a V4L2 driver gives it
        else
            size = static_cast<gsize>(width) * height * 2;
    }
    if (size < 16)
        size = 16;

    self->jpeg = jpeg;
    self->width = width;
    self->height = height;
    self->capsSize = size;
    {
        Lock lock(self);  // the latency query reads the rate on another thread
        self->fpsN = fpsN;
        self->fpsD = fpsD > 0 ? fpsD : 1;
    }

    ReleasePool(self);
    self->pool = gst_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(self->pool);
    gst_buffer_pool_config_set_params(config, caps, static_cast<guint>(size), kPoolBuffers, 0);
    if (!gst_buffer_pool_set_config(self->pool, config) || !gst_buffer_pool_set_active(self->pool, TRUE)) {
        ReleasePool(self);
        return FALSE;
    }
    return TRUE;
}

GstCaps* kv_fake_camera_src_get_caps(GstBaseSrc* base, GstCaps* filter)
{
    KvFakeCameraSrc* self = KV_FAKE_CAMERA_SRC(base);
    GstCaps* offered = nullptr;
    {
        Lock lock(self);
        if (self->offeredCaps)
            offered = gst_caps_ref(self->offeredCaps);
    }
    if (!offered)
        return GST_BASE_SRC_CLASS(kv_fake_camera_src_parent_class)->get_caps(base, filter);
    if (!filter)
        return offered;
    GstCaps* result = gst_caps_intersect_full(filter, offered, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(offered);
    return result;
}

gboolean kv_fake_camera_src_unlock(GstBaseSrc* base)
{
    KvFakeCameraSrc* self = KV_FAKE_CAMERA_SRC(base);
    Lock lock(self);
    self->flushing = TRUE;
    self->sync.cond.notify_all();
    return TRUE;
}

gboolean kv_fake_camera_src_unlock_stop(GstBaseSrc* base)
{
    KvFakeCameraSrc* self = KV_FAKE_CAMERA_SRC(base);
    Lock lock(self);
    self->flushing = FALSE;
    return TRUE;
}

// The latency as v4l2src answers it: live, one frame's time of the negotiated rate at least, and
// the time of the frames its pool holds at most; no answer before a rate is set.
gboolean kv_fake_camera_src_query(GstBaseSrc* base, GstQuery* query)
{
    if (GST_QUERY_TYPE(query) != GST_QUERY_LATENCY)
        return GST_BASE_SRC_CLASS(kv_fake_camera_src_parent_class)->query(base, query);
    KvFakeCameraSrc* self = KV_FAKE_CAMERA_SRC(base);
    GstClockTime frame = GST_CLOCK_TIME_NONE;
    {
        Lock lock(self);
        if (self->fpsN > 0 && self->fpsD > 0)
            frame = gst_util_uint64_scale_int(GST_SECOND, self->fpsD, self->fpsN);
    }
    if (!GST_CLOCK_TIME_IS_VALID(frame))
        return FALSE;
    gst_query_set_latency(query, TRUE, frame, kPoolBuffers * frame);
    return TRUE;
}

// What the next frame is to be, decided under the lock.
struct NextFrame {
    guint64 number = 0;
    bool corrupt = false;
    bool error = false;
    bool eos = false;
    bool dmabuf = false;
    guint dmabufBlocks = 0;
    bool picture = false;
    guint frameSize = 0;
    guint stridePadding = 0;
    guint metaWidth = 0;
    guint32 seed = 0;
    std::string device;  // the node the frames come from, when one is set
    gint64 monotonicNs = -1;  // on a "monotonic-grid": the instant the frame was made and stamped
    gint64 doneSlot = -1;     // in step: the slot its camera is done with once it was read
};

// How often a source held back by its "budget-file" reads the file again.
constexpr std::chrono::milliseconds kBudgetFileLook{5};

bool HasBudgetFile(const KvFakeCameraSrc* self)
{
    return self->budgetFile && *self->budgetFile;
}

// Whether "budget-file" lets one more frame go: its number (-1 for no limit) is more than the
// frames let go since start. A missing file or one without a number lets none go.
bool BudgetFileAllows(const KvFakeCameraSrc* self)
{
    if (!HasBudgetFile(self))
        return true;
    gchar* text = nullptr;
    if (!g_file_get_contents(self->budgetFile, &text, nullptr, nullptr))
        return false;
    gchar* end = nullptr;
    const gint64 allowed = g_ascii_strtoll(text, &end, 10);
    const bool number = end != text;
    g_free(text);
    return number && (allowed < 0 || static_cast<guint64>(allowed) > self->fileBudgetUsed);
}

// Waits until CLOCK_MONOTONIC reaches `dueNs` (std::chrono::steady_clock is that clock). FALSE when
// the source is being flushed.
bool WaitUntil(KvFakeCameraSrc* self, Lock& lock, gint64 dueNs)
{
    const std::chrono::steady_clock::time_point due{std::chrono::nanoseconds(dueNs)};
    while (!self->flushing && std::chrono::steady_clock::now() < due)
        self->sync.cond.wait_until(lock, due);
    return !self->flushing;
}

// How often a camera in step, or one waiting for another to start, looks again.
constexpr std::chrono::milliseconds kStepLook{2};

// Waits, looking every kStepLook, until `ready()` holds. FALSE when the source is being flushed.
template <typename Ready>
bool WaitLooking(KvFakeCameraSrc* self, Lock& lock, Ready ready)
{
    while (!self->flushing && !ready())
        self->sync.cond.wait_for(lock, kStepLook);
    return !self->flushing;
}

// Whether the frame is made in step: dma-buf frames, whose reads no one notes, are not.
bool InStep(const KvFakeCameraSrc* self, const NextFrame& next)
{
    return self->inStep && !next.dmabuf;
}

// In step: the first frame takes the camera's place (in the table of cameras in step on a grid),
// then the frame on `slot` waits until it may be made (InStepFrames.h). Once read, it leaves its
// camera done with its slot and with the one of a number lost right after it.
bool WaitForStep(KvFakeCameraSrc* self, Lock& lock, NextFrame& next, gint64 slot, bool grid)
{
    const bool losesNext = self->loseEvery > 0 && (self->produced + 1) % self->loseEvery == 0;
    next.doneSlot = slot + (losesNext ? 1 : 0);
    if (!self->step.place)
        self->step.place = kvfake::InStepFrames::Join(self->device ? self->device : "", slot, grid);
    const std::shared_ptr<kvfake::InStepFrames::Place> place = self->step.place;
    return WaitLooking(self, lock, [&place, slot] { return kvfake::InStepFrames::MayMake(*place, slot); });
}

// Slot j of the "monotonic-grid": phase + j frame intervals, in ns on CLOCK_MONOTONIC.
gint64 GridInstant(const KvFakeCameraSrc* self, gint64 slot)
{
    return self->monotonicGrid + gint64(gst_util_uint64_scale(guint64(slot), GST_SECOND * guint64(self->fpsD),
                                                              guint64(self->fpsN)));
}

// A camera clocked by a common signal: the frame is made at the first grid instant not before now
// that comes after the frame before (one slot further on for each number lost in between). In
// step, a frame after the first takes the slot after the frame before (or the number lost) however
// late it comes, and waits for its step.
bool WaitForGridSlot(KvFakeCameraSrc* self, Lock& lock, NextFrame& next)
{
    const gint64 now = MonotonicNow();
    gint64 slot = 0;
    if (now > self->monotonicGrid)
        slot = gint64(gst_util_uint64_scale_ceil(guint64(now - self->monotonicGrid), guint64(self->fpsN),
                                                 GST_SECOND * guint64(self->fpsD)));
    if (self->lastGridSlot >= 0) {
        const gint64 after = self->lastGridSlot + gint64(next.number - self->lastGridNumber);
        slot = InStep(self, next) ? after : std::max(slot, after);
    }
    next.monotonicNs = GridInstant(self, slot);
    self->lastGridSlot = slot;
    self->lastGridNumber = next.number;
    if (InStep(self, next) && !WaitForStep(self, lock, next, slot, true))
        return FALSE;
    return WaitUntil(self, lock, next.monotonicNs);
}

// Waits for budget and for the frame's time. FALSE when the source is being flushed.
gboolean WaitForNextFrame(KvFakeCameraSrc* self, NextFrame& next)
{
    Lock lock(self);
    while (!self->flushing && (self->frameBudget == 0 || !BudgetFileAllows(self))) {
        if (HasBudgetFile(self))
            self->sync.cond.wait_for(lock, kBudgetFileLook);
        else
            self->sync.cond.wait(lock);
    }
    if (self->flushing)
        return FALSE;
    if (self->frameBudget > 0)
        --self->frameBudget;
    if (HasBudgetFile(self))
        ++self->fileBudgetUsed;
    next.number = self->produced + self->lost;
    next.seed = self->seed;
    next.frameSize = self->frameSize;
    next.stridePadding = self->stridePadding;
    next.metaWidth = self->metaWidth;
    next.dmabuf = self->dmabuf || self->ioMode == kIoModeDmabuf;
    next.dmabufBlocks = self->dmabufBlockCount;
    next.picture = self->picture;
    next.error = self->errorNext;
    next.eos = self->eosNext;
    next.device = self->device ? self->device : "";
    self->errorNext = FALSE;
    self->eosNext = FALSE;
    if (self->corruptNext > 0) {
        next.corrupt = true;
        --self->corruptNext;
    }

    using Clock = std::chrono::steady_clock;
    const std::string startAfter = self->startAfter ? self->startAfter : "";
    if (self->produced + self->lost == 0 && !startAfter.empty() &&
        !WaitLooking(self, lock, [&startAfter] { return kvfake::InStepFrames::Streams(startAfter); }))
        return FALSE;
    if (self->produced + self->lost == 0 && self->startDelayMs > 0 &&
        !WaitUntil(self, lock, self->startedNs + gint64(self->startDelayMs) * 1000000))
        return FALSE;
    if (self->monotonicGrid >= 0 && self->fpsN > 0)
        return WaitForGridSlot(self, lock, next);
    if (InStep(self, next) && !WaitForStep(self, lock, next, gint64(next.number), false))
        return FALSE;
    const gint64 now = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    if (self->firstFrameTime == 0)
        self->firstFrameTime = now;
    if (self->pace && self->fpsN > 0) {
        const gint64 dueUs = self->firstFrameTime +
                             static_cast<gint64>(gst_util_uint64_scale(next.number, G_USEC_PER_SEC * self->fpsD, self->fpsN));
        const Clock::time_point due{std::chrono::microseconds(dueUs)};
        while (!self->flushing && Clock::now() < due)
            self->sync.cond.wait_until(lock, due);
        if (self->flushing)
            return FALSE;
    }
    return TRUE;
}

// One plane of a raw frame: its rows of image bytes and where they lie in the buffer.
struct FramePlane {
    gsize rowBytes = 0;
    gsize rows = 0;
    gsize stride = 0;
    gsize offset = 0;
};

// The rows of image bytes of each plane, for the formats the fake cameras lay out row by row;
// empty for any other.
std::vector<FramePlane> ImageRows(GstVideoFormat format, gsize width, gsize height)
{
    const gsize halfWidth = (width + 1) / 2;
    const gsize halfHeight = (height + 1) / 2;
    switch (format) {
    case GST_VIDEO_FORMAT_YUY2:
    case GST_VIDEO_FORMAT_UYVY:
        return {{halfWidth * 4, height}};
    case GST_VIDEO_FORMAT_NV12:
        return {{width, height}, {halfWidth * 2, halfHeight}};
    case GST_VIDEO_FORMAT_I420:
        return {{width, height}, {halfWidth, halfHeight}, {halfWidth, halfHeight}};
    case GST_VIDEO_FORMAT_BGRA:
    case GST_VIDEO_FORMAT_BGRx:
    case GST_VIDEO_FORMAT_xRGB:
        return {{width * 4, height}};
    case GST_VIDEO_FORMAT_BGR:
    case GST_VIDEO_FORMAT_RGB:
        return {{width * 3, height}};
    case GST_VIDEO_FORMAT_RGB16:
        return {{width * 2, height}};
    case GST_VIDEO_FORMAT_GRAY8:
        return {{width, height}};
    default:
        return {};
    }
}

// A raw frame's layout: GStreamer's own for the caps, or with `stridePadding` more bytes in every
// row stride and the planes one after the other (described by a video meta).
struct FrameLayout {
    std::vector<FramePlane> planes;
    gsize size = 0;
    bool gaps = false;  // bytes between rows or planes that belong to no image row
};

FrameLayout LayoutOf(const GstVideoInfo& info, guint stridePadding)
{
    FrameLayout layout;
    layout.planes = ImageRows(GST_VIDEO_INFO_FORMAT(&info), GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
    if (layout.planes.size() != GST_VIDEO_INFO_N_PLANES(&info)) {
        layout.planes.clear();
        return layout;
    }
    gsize packedOffset = 0;
    gsize offset = 0;
    for (guint p = 0; p < layout.planes.size(); ++p) {
        FramePlane& plane = layout.planes[p];
        plane.stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, p) + stridePadding;
        plane.offset = stridePadding ? offset : GST_VIDEO_INFO_PLANE_OFFSET(&info, p);
        offset = plane.offset + plane.stride * plane.rows;
        layout.gaps = layout.gaps || plane.stride != plane.rowBytes || plane.offset != packedOffset;
        packedOffset += plane.rowBytes * plane.rows;
    }
    layout.size = stridePadding ? offset : GST_VIDEO_INFO_SIZE(&info);
    return layout;
}

// The frame's image bytes as FakeFrame.h gives them for a frame without gaps, laid row by row into
// the layout; the bytes between rows and planes hold 0xFF, a value the pattern never takes.
void FillRows(guint8* dst, gsize size, const FrameLayout& layout, guint64 frame, guint32 seed)
{
    std::memset(dst, 0xFF, size);
    gsize packedSize = 0;
    for (const FramePlane& plane : layout.planes)
        packedSize += plane.rowBytes * plane.rows;
    const std::vector<uint8_t> packed = kvfake::ExpectedFrame(packedSize, frame, seed, false);
    const uint8_t* from = packed.data();
    for (const FramePlane& plane : layout.planes) {
        for (gsize row = 0; row < plane.rows; ++row, from += plane.rowBytes)
            std::memcpy(dst + plane.offset + row * plane.stride, from, plane.rowBytes);
    }
}

// The demonstration picture (DemoPicture.h) for packed 4:2:2 frames; other frames keep the pattern.
void FillPicture(KvFakeCameraSrc* self, guint8* dst, gsize size, guint64 frame)
{
    const GstVideoFormat format = self->rawLayout ? GST_VIDEO_INFO_FORMAT(&self->videoInfo) : GST_VIDEO_FORMAT_UNKNOWN;
    if (format != GST_VIDEO_FORMAT_YUY2 && format != GST_VIDEO_FORMAT_UYVY) {
        kvfake::FillFrame(dst, size, frame, 0, self->jpeg);
        return;
    }
    kvfake::FillDemoPicture(dst, size, GST_VIDEO_INFO_PLANE_STRIDE(&self->videoInfo, 0),
                            format == GST_VIDEO_FORMAT_YUY2 ? kvfake::PackedYuv::Yuy2 : kvfake::PackedYuv::Uyvy,
                            GST_VIDEO_INFO_WIDTH(&self->videoInfo), GST_VIDEO_INFO_HEIGHT(&self->videoInfo), frame);
}

void AddVideoMeta(GstBuffer* buffer, const GstVideoInfo& info, const FrameLayout& layout)
{
    gsize offsets[GST_VIDEO_MAX_PLANES] = {};
    gint strides[GST_VIDEO_MAX_PLANES] = {};
    for (guint p = 0; p < layout.planes.size(); ++p) {
        offsets[p] = layout.planes[p].offset;
        strides[p] = static_cast<gint>(layout.planes[p].stride);
    }
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&info),
                                   GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                                   GST_VIDEO_INFO_N_PLANES(&info), offsets, strides);
}

GstMemory* NewDmabufBlock(KvFakeCameraSrc* self, gsize size)
{
    if (!self->dmabufAllocator)
        self->dmabufAllocator = gst_dmabuf_allocator_new();
    const int fd = memfd_create("kvfake-frame", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return nullptr;
    }
    GstMemory* memory = gst_dmabuf_allocator_alloc(self->dmabufAllocator, fd, size);
    if (!memory)
        ::close(fd);
    return memory;
}

// A block of "dmabuf-blocks" that no frame holds, as a driver fills the buffers given back to it
// again, whoever still has a descriptor of one; a new block while there are fewer. Empty when all
// are held (the caller makes a block of its own, as v4l2src copies when its pool runs short).
GstMemory* FreeDmabufBlock(KvFakeCameraSrc* self, gsize size, guint count)
{
    if (!self->dmabufBlocks)
        self->dmabufBlocks = g_ptr_array_new_with_free_func(reinterpret_cast<GDestroyNotify>(gst_memory_unref));
    for (guint i = 0; i < self->dmabufBlocks->len; ++i) {
        auto* block = static_cast<GstMemory*>(g_ptr_array_index(self->dmabufBlocks, i));
        if (GST_MINI_OBJECT_REFCOUNT_VALUE(block) == 1 && block->size == size) {
            // Its last frame was let go on a reader's thread.
            kvbase::TakeOver(block);
            return gst_memory_ref(block);
        }
    }
    if (self->dmabufBlocks->len >= count)
        return nullptr;
    GstMemory* block = NewDmabufBlock(self, size);
    if (block)
        g_ptr_array_add(self->dmabufBlocks, gst_memory_ref(block));
    return block;
}

GstBuffer* AllocateDmabuf(KvFakeCameraSrc* self, gsize size, guint blocks)
{
    GstMemory* memory = blocks > 0 ? FreeDmabufBlock(self, size, blocks) : nullptr;
    if (!memory)
        memory = NewDmabufBlock(self, size);
    if (!memory)
        return nullptr;
    GstBuffer* buffer = gst_buffer_new();
    gst_buffer_append_memory(buffer, memory);
    return buffer;
}

// In step, a frame in memory that notes its read (InStepFrames.h); nullptr otherwise.
GstBuffer* InStepFrame(KvFakeCameraSrc* self, gsize size, const NextFrame& next)
{
    std::shared_ptr<kvfake::InStepFrames::Place> place;
    {
        Lock lock(self);
        place = self->step.place;
    }
    if (!place)
        return nullptr;
    GstBuffer* buffer = kvfake::InStepFrames::NewFrame(size, std::move(place), next.doneSlot);
    kvbase::TakeOver(buffer);
    return buffer;
}

GstBuffer* AllocateFrame(KvFakeCameraSrc* self, gsize size, const NextFrame& next)
{
    if (!next.dmabuf)
        if (GstBuffer* buffer = InStepFrame(self, size, next))
            return buffer;
    GstBuffer* buffer = nullptr;
    if (next.dmabuf)
        buffer = AllocateDmabuf(self, size, next.dmabufBlocks);
    else if (!self->pool || size != self->capsSize ||
             gst_buffer_pool_acquire_buffer(self->pool, &buffer, nullptr) != GST_FLOW_OK)
        buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    // A pooled buffer comes back once its last reader let it go, on the reader's thread; a new one
    // may reuse a block another thread freed.
    kvbase::TakeOver(buffer);
    return buffer;
}

// The running time of a frame the driver stamped at `monotonicNs` on CLOCK_MONOTONIC, as v4l2src
// converts it: on a system clock of that type the stamp itself less the base time; on another
// clock, the clock's time now less the frame's age.
GstClockTime RunningTimeOfMonotonic(KvFakeCameraSrc* self, gint64 monotonicNs, GstClockTime clockNow,
                                    GstClockTime base)
{
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
    GstClockType type = GST_CLOCK_TYPE_REALTIME;
    const bool system = clock && GST_IS_SYSTEM_CLOCK(clock);
    if (system)
        g_object_get(clock, "clock-type", &type, nullptr);
    if (clock)
        gst_object_unref(clock);
    GstClockTime onClock = GstClockTime(monotonicNs);
    if (!system || type != GST_CLOCK_TYPE_MONOTONIC) {
        const gint64 age = std::max<gint64>(MonotonicNow() - monotonicNs, 0);
        onClock = clockNow > GstClockTime(age) ? clockNow - GstClockTime(age) : 0;
    }
    return onClock > base ? onClock - base : 0;
}

// The running time at which frame `number` was captured: paced frames are captured on the frame
// rate's grid from the first frame on (as a camera's sensor clocks them out), others when they are
// made. GST_CLOCK_TIME_NONE without a clock.
GstClockTime CaptureTime(KvFakeCameraSrc* self, guint64 number, gint64 monotonicNs)
{
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
    if (!clock)
        return GST_CLOCK_TIME_NONE;
    const GstClockTime clockNow = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(self));
    const GstClockTime now = clockNow > base ? clockNow - base : 0;
    if (monotonicNs >= 0)
        return RunningTimeOfMonotonic(self, monotonicNs, clockNow, base);
    Lock lock(self);
    if (!GST_CLOCK_TIME_IS_VALID(self->firstCaptureTime))
        self->firstCaptureTime = now;
    if (!self->pace || self->fpsN <= 0)
        return now;
    return self->firstCaptureTime + gst_util_uint64_scale(number, GST_SECOND * self->fpsD, self->fpsN);
}

// Stamps the buffer with its capture time where the "timestamps" property puts it.
void StampCaptureTime(KvFakeCameraSrc* self, GstBuffer* buffer, guint64 number, gint64 monotonicNs)
{
    std::string where;
    {
        Lock lock(self);
        where = self->timestamps ? self->timestamps : "";
    }
    if (where != "pts" && where != "dts")
        return;
    const GstClockTime time = CaptureTime(self, number, monotonicNs);
    if (where == "pts")
        GST_BUFFER_PTS(buffer) = time;
    else
        GST_BUFFER_DTS(buffer) = time;
    if (self->fpsN > 0)
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(GST_SECOND, self->fpsD, self->fpsN);
}

// Sets the offset and capture time of a frame made and counts it as produced.
void FinishFrame(KvFakeCameraSrc* self, GstBuffer* buffer, const NextFrame& next)
{
    GST_BUFFER_OFFSET(buffer) = next.number;
    GST_BUFFER_OFFSET_END(buffer) = next.number + 1;
    StampCaptureTime(self, buffer, next.number, next.monotonicNs);
    if (next.corrupt)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_CORRUPTED);
    // The frame is whole: its readers take it over on their own threads.
    kvbase::HandBack(buffer);
    Lock lock(self);
    ++self->produced;
    if (self->loseEvery > 0 && self->produced % self->loseEvery == 0)
        ++self->lost;  // the next number is one the driver never delivers
}

// An MJPG frame of the demonstration picture: the bars' JPEG for the negotiated size, copied.
GstFlowReturn PushBarsJpeg(KvFakeCameraSrc* self, const NextFrame& next, GstBuffer** out)
{
    const std::shared_ptr<const std::vector<uint8_t>> jpeg =
        kvfake::BarsJpeg::Get(static_cast<size_t>(self->width), static_cast<size_t>(self->height));
    if (jpeg->empty()) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Fake camera could not encode its picture"), (nullptr));
        return GST_FLOW_ERROR;
    }
    GstBuffer* buffer = InStepFrame(self, jpeg->size(), next);
    if (!buffer) {
        buffer = gst_buffer_new_allocate(nullptr, jpeg->size(), nullptr);
        kvbase::TakeOver(buffer);
    }
    if (!buffer) {
        GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, ("Fake camera could not allocate a frame"), (nullptr));
        return GST_FLOW_ERROR;
    }
    gst_buffer_fill(buffer, 0, jpeg->data(), jpeg->size());
    FinishFrame(self, buffer, next);
    *out = buffer;
    return GST_FLOW_OK;
}

GstFlowReturn kv_fake_camera_src_create(GstPushSrc* push, GstBuffer** out)
{
    KvFakeCameraSrc* self = KV_FAKE_CAMERA_SRC(push);
    NextFrame next;
    if (!WaitForNextFrame(self, next))
        return GST_FLOW_FLUSHING;
    // A camera pulled out takes its node with it: the next frame fails as a dequeue from a device
    // that is gone does.
    if (!next.device.empty() && ::access(next.device.c_str(), F_OK) != 0) {
        GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Device '%s' has gone", next.device.c_str()),
                          ("frame %" G_GUINT64_FORMAT, next.number));
        return GST_FLOW_ERROR;
    }
    if (next.error) {
        GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Fake camera failed to capture a frame"),
                          ("frame %" G_GUINT64_FORMAT, next.number));
        return GST_FLOW_ERROR;
    }
    if (next.eos)
        return GST_FLOW_EOS;

    if (next.picture && self->jpeg)
        return PushBarsJpeg(self, next, out);

    // A raw frame is laid out row by row, as the caps lay it out or as its video meta states. An
    // explicit payload size is filled as it comes, keeping the video meta of the layout if any.
    const bool described = next.stridePadding || next.metaWidth;
    GstVideoInfo layoutInfo = self->videoInfo;
    if (self->rawLayout && next.metaWidth)
        gst_video_info_set_format(&layoutInfo, GST_VIDEO_INFO_FORMAT(&self->videoInfo), next.metaWidth,
                                  GST_VIDEO_INFO_HEIGHT(&self->videoInfo));
    FrameLayout layout;
    if (self->rawLayout && (!next.frameSize || described))
        layout = LayoutOf(layoutInfo, next.stridePadding);
    const gsize size = next.frameSize ? next.frameSize : (layout.planes.empty() ? self->capsSize : layout.size);
    const bool rows = !layout.planes.empty() && size >= layout.size && (layout.gaps || described);
    GstBuffer* buffer = AllocateFrame(self, size, next);
    if (!buffer) {
        GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, ("Fake camera could not allocate a frame"), (nullptr));
        return GST_FLOW_ERROR;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        GST_ELEMENT_ERROR(self, RESOURCE, WRITE, ("Fake camera could not map a frame"), (nullptr));
        return GST_FLOW_ERROR;
    }
    if (next.picture)
        FillPicture(self, map.data, map.size, next.number);
    else if (rows)
        FillRows(map.data, map.size, layout, next.number, next.seed);
    else
        kvfake::FillFrame(map.data, map.size, next.number, next.seed, self->jpeg);
    gst_buffer_unmap(buffer, &map);
    if (described && !layout.planes.empty())
        AddVideoMeta(buffer, layoutInfo, layout);

    FinishFrame(self, buffer, next);
    *out = buffer;
    return GST_FLOW_OK;
}

void InstallCommonProperties(GObjectClass* object_class)
{
    const auto rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(object_class, PROP_SEED,
                                    g_param_spec_uint("seed", "Seed", "Pattern seed", 0, G_MAXUINT, 0, rw));
    g_object_class_install_property(
        object_class, PROP_FRAME_BUDGET,
        g_param_spec_int("frame-budget", "Frame budget", "Frames still allowed, -1 unlimited", -1, G_MAXINT, -1, rw));
    g_object_class_install_property(
        object_class, PROP_BUDGET_FILE,
        g_param_spec_string("budget-file", "Budget file",
                            "A file holding the frames allowed since start (-1 unlimited); none while it is missing",
                            nullptr, rw));
    g_object_class_install_property(object_class, PROP_PACE,
                                    g_param_spec_boolean("pace", "Pace", "Keep the frame rate", TRUE, rw));
    g_object_class_install_property(
        object_class, PROP_CORRUPT_NEXT,
        g_param_spec_int("corrupt-next", "Corrupt next", "Frames to flag corrupted", 0, G_MAXINT, 0, rw));
    g_object_class_install_property(object_class, PROP_ERROR_NEXT,
                                    g_param_spec_boolean("error-next", "Error next", "Fail the next frame", FALSE, rw));
    g_object_class_install_property(object_class, PROP_EOS_NEXT,
                                    g_param_spec_boolean("eos-next", "EOS next", "End at the next frame", FALSE, rw));
    g_object_class_install_property(object_class, PROP_FAIL_START,
                                    g_param_spec_boolean("fail-start", "Fail start", "Refuse to start", FALSE, rw));
    g_object_class_install_property(
        object_class, PROP_FRAME_SIZE,
        g_param_spec_uint("frame-size", "Frame size", "Payload bytes, 0 from caps", 0, G_MAXUINT, 0, rw));
    g_object_class_install_property(
        object_class, PROP_JPEG_SIZE,
        g_param_spec_uint("jpeg-size", "JPEG size", "JPEG payload bytes, 0 for w*h/4", 0, G_MAXUINT, 0, rw));
    g_object_class_install_property(
        object_class, PROP_TIMESTAMPS,
        g_param_spec_string("timestamps", "Timestamps",
                            "Where a frame's capture time goes: pts (as v4l2src), dts, or none", "pts", rw));
    g_object_class_install_property(
        object_class, PROP_LOSE_EVERY,
        g_param_spec_uint("lose-every", "Lose every",
                          "After each N frames pushed the next frame number is lost, as a driver that dropped a "
                          "frame skips it (0: none)",
                          0, G_MAXUINT, 0, rw));
    g_object_class_install_property(
        object_class, PROP_MONOTONIC_GRID,
        g_param_spec_int64("monotonic-grid", "Monotonic grid",
                           "With a value >= 0: frames are made at, and stamped with, the instants value + j frame "
                           "intervals on CLOCK_MONOTONIC, as cameras clocked by one signal (-1: off)",
                           -1, G_MAXINT64, -1, rw));
    g_object_class_install_property(
        object_class, PROP_START_DELAY_MS,
        g_param_spec_uint("start-delay-ms", "Start delay",
                          "The first frame comes no sooner than this many milliseconds after the start", 0, 60000, 0,
                          rw));
    g_object_class_install_property(
        object_class, PROP_IN_STEP,
        g_param_spec_boolean("in-step", "In step",
                             "Make each frame once the one before was read, and on a monotonic grid keep in step "
                             "with the other cameras in step on one",
                             FALSE, rw));
    g_object_class_install_property(
        object_class, PROP_START_AFTER,
        g_param_spec_string("start-after", "Start after",
                            "The first frame waits until a camera in step streaming this device has made one",
                            nullptr, rw));
    g_object_class_install_property(
        object_class, PROP_PICTURE,
        g_param_spec_boolean("picture", "Picture",
                             "Draw colour bars and the frame number into YUY2 and UYVY frames, and send MJPG frames as "
                             "JPEG pictures of the bars, instead of the test pattern",
                             FALSE, rw));
    g_object_class_install_property(object_class, PROP_DMABUF,
                                    g_param_spec_boolean("dmabuf", "DMA-BUF", "Frames in dma-buf memory", FALSE, rw));
    g_object_class_install_property(
        object_class, PROP_DMABUF_BLOCKS,
        g_param_spec_uint("dmabuf-blocks", "DMA-BUF blocks",
                          "Dma-buf frames are filled into this many blocks again once no frame holds one (0: a new "
                          "block for every frame)",
                          0, G_MAXUINT, 0, rw));
    g_object_class_install_property(
        object_class, PROP_FRAMES_PRODUCED,
        g_param_spec_uint64("frames-produced", "Frames produced", "Frames pushed since start", 0, G_MAXUINT64, 0,
                            static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        object_class, PROP_STRIDE_PADDING,
        g_param_spec_uint("stride-padding", "Stride padding",
                          "Bytes added to every row stride of raw frames, described by a video meta", 0, 4096, 0,
                          rw));
    g_object_class_install_property(
        object_class, PROP_META_WIDTH,
        g_param_spec_uint("meta-width", "Meta width",
                          "Width of the raw frames laid out and described by a video meta, 0: the caps' width", 0,
                          16384, 0, rw));
    g_object_class_install_property(
        object_class, PROP_OFFERED_CAPS,
        g_param_spec_boxed("offered-caps", "Offered caps", "Caps the camera offers instead of the template's",
                           GST_TYPE_CAPS, rw));
}

void kv_fake_camera_src_class_init(KvFakeCameraSrcClass* klass)
{
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = kv_fake_camera_src_set_property;
    object_class->get_property = kv_fake_camera_src_get_property;
    object_class->finalize = kv_fake_camera_src_finalize;
    InstallCommonProperties(object_class);

    GstBaseSrcClass* base_class = GST_BASE_SRC_CLASS(klass);
    base_class->start = kv_fake_camera_src_start;
    base_class->stop = kv_fake_camera_src_stop;
    base_class->fixate = kv_fake_camera_src_fixate;
    base_class->get_caps = kv_fake_camera_src_get_caps;
    base_class->set_caps = kv_fake_camera_src_set_caps;
    base_class->unlock = kv_fake_camera_src_unlock;
    base_class->unlock_stop = kv_fake_camera_src_unlock_stop;
    base_class->query = kv_fake_camera_src_query;
    GST_PUSH_SRC_CLASS(klass)->create = kv_fake_camera_src_create;
}

// v4l2src's I/O modes, by the nicks it gives them.
GType IoModeType()
{
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        static const GEnumValue values[] = {
            {0, "GST_V4L2_IO_AUTO", "auto"},       {1, "GST_V4L2_IO_RW", "rw"},
            {2, "GST_V4L2_IO_MMAP", "mmap"},       {3, "GST_V4L2_IO_USERPTR", "userptr"},
            {kIoModeDmabuf, "GST_V4L2_IO_DMABUF", "dmabuf"}, {5, "GST_V4L2_IO_DMABUF_IMPORT", "dmabuf-import"},
            {0, nullptr, nullptr},
        };
        g_once_init_leave(&type, g_enum_register_static("KvFakeV4l2IOMode", values));
    }
    return type;
}

// Class of one registered element: its pad template, metadata and own properties.
void kv_fake_element_class_init(gpointer g_class, gpointer class_data)
{
    const FakeElement* element = static_cast<const FakeElement*>(class_data);
    KvFakeCameraSrcClass* klass = static_cast<KvFakeCameraSrcClass*>(g_class);
    klass->element = element;
    GObjectClass* object_class = G_OBJECT_CLASS(g_class);
    // GObject does not hand the property accessors down to subclasses.
    object_class->set_property = kv_fake_camera_src_set_property;
    object_class->get_property = kv_fake_camera_src_get_property;
    GstElementClass* element_class = GST_ELEMENT_CLASS(g_class);
    const auto rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);

    if (element->properties & HAS_DEVICE) {
        g_object_class_install_property(object_class, PROP_DEVICE,
                                        g_param_spec_string("device", "Device", "Device node", nullptr, rw));
        g_object_class_install_property(
            object_class, PROP_STREAM_ON,
            g_param_spec_boolean("stream-on", "Stream on", "Hold the device open and switch its stream on and off",
                                 FALSE, rw));
    }
    if (element->properties & HAS_EXTRA_CONTROLS) {
        g_object_class_install_property(object_class, PROP_EXTRA_CONTROLS,
                                        g_param_spec_boxed("extra-controls", "Extra controls", "Controls to set",
                                                           GST_TYPE_STRUCTURE, rw));
        g_object_class_install_property(object_class, PROP_IO_MODE,
                                        g_param_spec_enum("io-mode", "IO mode", "How frames reach memory",
                                                          IoModeType(), 0, rw));
    }
    if (element->properties & HAS_DEVICE_NAME) {
        g_object_class_install_property(
            object_class, PROP_DEVICE_NAME,
            g_param_spec_int("device-name", "Device name", "Camera number", G_MININT, G_MAXINT, 0, rw));
    }
    if (element->properties & HAS_CAMERA_NAME) {
        g_object_class_install_property(object_class, PROP_CAMERA_NAME,
                                        g_param_spec_string("camera-name", "Camera name", "Camera", nullptr, rw));
        g_object_class_install_property(
            object_class, PROP_FAIL_CAMERAS,
            g_param_spec_string("fail-cameras", "Failing cameras", "Cameras that refuse to start", nullptr, rw));
    }

    GstCaps* caps = gst_caps_from_string(element->caps);
    gst_element_class_add_pad_template(element_class,
                                       gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);
    gst_element_class_set_static_metadata(element_class, element->longName, "Source/Video",
                                          "Produces a counting pattern for tests", "Kavelo SDK tests");
}

}  // namespace

gboolean kv_fake_camera_src_register(GstPlugin* plugin)
{
    for (const FakeElement& element : kElements) {
        const GTypeInfo info = {
            sizeof(KvFakeCameraSrcClass),
            nullptr,
            nullptr,
            kv_fake_element_class_init,
            nullptr,
            &element,
            sizeof(KvFakeCameraSrc),
            0,
            kv_fake_element_instance_init,
            nullptr,
        };
        GType type = g_type_from_name(element.typeName);
        if (!type)
            type = g_type_register_static(kv_fake_camera_src_get_type(), element.typeName, &info, GTypeFlags(0));
        if (!gst_element_register(plugin, element.factory, GST_RANK_PRIMARY + 100, type))
            return FALSE;
    }
    return TRUE;
}
