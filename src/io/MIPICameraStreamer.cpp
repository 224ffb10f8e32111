/*
 * Captures frames from MIPI CSI-2 cameras through GStreamer pipelines that end in an appsink.
 * Format lists come from the sensor sub-device, from a combination of sub-device modes and
 * capture-node pixel formats, or from the capture node, depending on media device type, board and
 * kernel. SetFormat first sets the media graph, then stops any running stream and builds a
 * pipeline for the device type. The appsink's new-sample callback then stores frames for the base
 * class's fetches. GetImageFd hands out duplicated dma-buf descriptors whose samples m_heldFds
 * keeps until ReleaseImageFd. m_streamMutex serialises format changes and stopping, and guards the
 * pipeline pointer that fetches copy.
 */
#include "io/MIPICameraStreamer.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gst/allocators/gstdmabuf.h>
#include <gst/video/gstvideometa.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <tuple>
#include <utility>

#include "foundation/KvLogger.h"
#include "io/CaptureFormat.h"
#include "io/CaptureInterval.h"
#include "io/FormatListIntervals.h"
#include "io/FrameFetch.h"
#include "io/KvImageLoan.h"
#include "io/FrameStamp.h"
#include "io/MIPIFormatSetter.h"
#include "io/KvPlatform.h"
#include "io/MediaDeviceType.h"
#include "io/MonotonicClock.h"
#include "io/RetryIoctl.h"
#include "io/V4L2BufferExport.h"
#include "io/V4L2FormatList.h"
#include "io/v4l2_subdev_compat.h"

namespace {

// Serves as the base class's two state time-outs and as the pipeline check of a descriptor fetch.
constexpr GstClockTime kStateTimeout = 10 * GST_SECOND;
// The new-sample callback waits at most this long, so it never holds the streaming thread for
// long.
constexpr GstClockTime kPullTimeout = 10 * GST_MSECOND;
constexpr int kLowestHandedOutFd = 3;  // above stdin, stdout and stderr
// On PLATFORM_IMX95, listed entries wider or taller than this are dropped unless the active route
// leaves room.
constexpr uint16_t kIMX95ResolutionLimit = 2048;
constexpr const char* kPipelineName = "mipi-m_pipeline";
constexpr const char* kNvmmFeature = "memory:NVMM";

kvgst::ElementPtr MakeElement(const char* factory, const char* name)
{
    // gst_element_factory_make gives null when the factory is not installed, and CheckCreated and
    // the Jetson probe rely on that.
    return kvgst::Adopt(gst_element_factory_make(factory, name));
}

// Any other code gives KV_IMAGE_FORMAT_NONE, and its entries are still listed.
KV_IMAGE_FORMAT FormatOfMbusCode(uint32_t code)
{
    switch (code) {
    case 0x200F:  // UYVY8_1X16
    case 0x2006:  // UYVY8_2X8
        return KV_IMAGE_FORMAT_UYVY;
    case 0x2008:  // YUYV8_2X8
        return KV_IMAGE_FORMAT_YUY2;
    case 0x4001:  // JPEG_1X8
        return KV_IMAGE_FORMAT_MJPG;
    default:
        return KV_IMAGE_FORMAT_NONE;
    }
}

// The pixel formats an image pipe behind the sensor converts to.
KV_IMAGE_FORMAT ConvertedFormatOfFourcc(uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_NV12:
        return KV_IMAGE_FORMAT_NV12;
    case V4L2_PIX_FMT_ABGR32:
        return KV_IMAGE_FORMAT_BGRA;
    case V4L2_PIX_FMT_XBGR32:
        return KV_IMAGE_FORMAT_BGRX;
    case V4L2_PIX_FMT_RGB565:
        return KV_IMAGE_FORMAT_RGB16;
    case V4L2_PIX_FMT_YUYV:
        return KV_IMAGE_FORMAT_YUY2;
    default:
        return KV_IMAGE_FORMAT_NONE;
    }
}

void AddNvmmFeature(GstCaps* caps)
{
    // Only the first structure of the caps gets the feature.
    gst_caps_set_features(caps, 0, gst_caps_features_new(kNvmmFeature, nullptr));
}

void TraceCaps(const char* function, int line, GstCaps* caps)
{
    kvgst::CharPtr text(gst_caps_to_string(caps));
    // gst_caps_to_string may give null, so the trace prints an empty text instead.
    KvLogger::trace("[{}][{}] GstCaps: {}", function, line, text ? text.get() : "");
}

}  // namespace

// Base classes are built before members, so `info` is still whole when AppSinkStreamer receives
// it, before m_cameraInfo takes it by move.
MIPICameraStreamer::MIPICameraStreamer(cameraInfo info, std::string ipuSensorDescription, VideoNodeHandle videoNode)
    : AppSinkStreamer(info,
                      {&MIPICameraStreamer::OnEOS, &MIPICameraStreamer::OnNewPreroll,
                       &MIPICameraStreamer::OnNewSample},
                      {kStateTimeout, kStateTimeout}),
      m_cameraInfo(std::move(info)),
      m_ipuCameraMap(std::move(ipuSensorDescription))
{
    m_videoNode = OpenVideoNodeHandle(std::move(videoNode), m_cameraInfo.videoNode);
    // m_videoFd is the descriptor that m_videoNode holds, used by the listing, sizing and export
    // checks.
    m_videoFd = m_videoNode->get();
    // A failed open is not reported here. Sub-device listing and the graph setup then fail on this
    // descriptor.
    m_subdevNode.reset(::open(m_cameraInfo.subdevNode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
}

MIPICameraStreamer::~MIPICameraStreamer()
{
    // Only with a pipeline, since StopStreaming otherwise warns and answers -1. The callbacks are
    // removed afterwards.
    if (m_pipeline)
        StopStreaming();
    RemoveAppSinkCallbacks();
}

// ---- Format lists ------------------------------------------------------------------------------

MIPICameraStreamer::FormatSource MIPICameraStreamer::FormatListSource() const
{
    // The platform and kernel are read from their files on every call, so each listing pays for
    // both reads.
    const int platform = GetPlatform();
    const bool k66 = IsKernelVersionAtLeast(GetKernelVersion(), 6, 6);
    const int32_t type = m_cameraInfo.mediaDeviceType;

    // These device types always list from the sub-device, whatever the board or kernel.
    if (type == MEDIA_DEVICE_TI_CSI2RX || type == MEDIA_DEVICE_INTEL_IPU6 || type == MEDIA_DEVICE_RASPBERRY_PI ||
        type == MEDIA_DEVICE_SYNAPTICS)
        return FormatSource::Subdev;
    if (k66 && platform == PLATFORM_IMX8MM)
        return FormatSource::Subdev;
    // These two boards on kernels older than 6.6 fall through to the capture node.
    if (k66 && (platform == PLATFORM_IMX95 || platform == PLATFORM_IMX93))
        return FormatSource::IMX66;
    return FormatSource::CaptureNode;
}

int MIPICameraStreamer::GetFormatList(std::vector<KvFormat>& formats)
{
    switch (FormatListSource()) {
    case FormatSource::Subdev:
        return GetV4L2SubdevFormatList(formats);
    case FormatSource::IMX66: {
        const int result = GetIMX66FormatList(formats);
        // The limit applies only on PLATFORM_IMX95, and only to a list that was read successfully.
        if (GetPlatform() == PLATFORM_IMX95 && result == 0)
            ApplyIMX95ResolutionLimit(formats);
        return result;
    }
    case FormatSource::CaptureNode:
        break;
    }
    return GetGenericFormatList(formats);
}

int MIPICameraStreamer::GetFrameIntervals(const KvFormat& format, KvFrameIntervals& intervals)
{
    // Only a generic camera listed from its capture node asks the driver directly. All others
    // derive intervals from their own format list.
    if (ListsCaptureNode())
        return ListV4L2FrameIntervals(m_videoFd, format, intervals);
    std::vector<KvFormat> formats;
    if (GetFormatList(formats) != 0) {
        // On failure the caller gets empty intervals, not the values it passed in.
        intervals = KvFrameIntervals{};
        KvLogger::error("[{}][{}] Failed to read the format list", "GetFrameIntervals", __LINE__);
        return -1;
    }
    return FrameIntervalsOfFormatList(formats, format, intervals);
}

int MIPICameraStreamer::GetFrameSizes(KV_IMAGE_FORMAT format, KvFrameSizes& sizes)
{
    if (ListsCaptureNode())
        return ListV4L2FrameSizes(m_videoFd, format, sizes, "GetFrameSizes");
    std::vector<KvFormat> formats;
    if (GetFormatList(formats) != 0) {
        sizes = KvFrameSizes{};
        KvLogger::error("[{}][{}] Failed to read the format list", "GetFrameSizes", __LINE__);
        return -1;
    }
    return FrameSizesOfFormatList(formats, format, sizes, "GetFrameSizes");
}

int MIPICameraStreamer::GetV4L2SubdevFormatList(std::vector<KvFormat>& formats)
{
    formats.clear();
    const int fd = m_subdevNode.get();
    // Each mbus code, each of its frame sizes and each of their intervals becomes one entry. A
    // code with 2 sizes of 3 intervals each gives 6 entries.
    for (uint32_t codeIndex = 0;; ++codeIndex) {
        v4l2_compat::subdev_mbus_code_enum code;
        std::memset(&code, 0, sizeof(code));
        code.pad = 0;
        code.index = codeIndex;
        code.stream = 0;
        if (RetryIoctl(fd, VIDIOC_SUBDEV_ENUM_MBUS_CODE, &code) != 0)
            return errno == EINVAL ? 0 : -1;

        for (uint32_t sizeIndex = 0;; ++sizeIndex) {
            v4l2_compat::subdev_frame_size_enum size;
            std::memset(&size, 0, sizeof(size));
            size.index = sizeIndex;
            size.pad = 0;
            size.code = code.code;
            // The size and interval loops end quietly on any failure, so a code whose sizes cannot
            // be read adds nothing.
            if (RetryIoctl(fd, VIDIOC_SUBDEV_ENUM_FRAME_SIZE, &size) != 0)
                break;

            for (uint32_t intervalIndex = 0;; ++intervalIndex) {
                v4l2_compat::subdev_frame_interval_enum interval;
                std::memset(&interval, 0, sizeof(interval));
                interval.index = intervalIndex;
                interval.pad = 0;
                interval.code = code.code;
                // Intervals are asked for at the maximum size only, so a size range counts as its
                // largest size.
                interval.width = size.max_width;
                interval.height = size.max_height;
                if (RetryIoctl(fd, VIDIOC_SUBDEV_ENUM_FRAME_INTERVAL, &interval) != 0)
                    break;
                KvFormat entry;
                entry.reserved = 0;
                // The cast keeps only the low 16 bits of a larger width or height.
                entry.width = static_cast<uint16_t>(size.max_width);
                entry.height = static_cast<uint16_t>(size.max_height);
                entry.framerate = FrameRateOf(interval.interval);
                entry.format = FormatOfMbusCode(code.code);
                formats.push_back(entry);
            }
        }
    }
}

int MIPICameraStreamer::GetGenericFormatList(std::vector<KvFormat>& formats)
{
    return ListV4L2Formats(m_videoFd, formats);
}

int MIPICameraStreamer::GetIMX66FormatList(std::vector<KvFormat>& formats)
{
    // The sub-device list is read only to collect the sensor's modes. Its mbus formats are
    // discarded below.
    if (GetV4L2SubdevFormatList(formats) != 0) {
        KvLogger::error("[{}][{}] Failed to get the format from subdevice.", "GetIMX66FormatList", __LINE__);
        return -1;
    }
    // The sensor's sizes and rates, once each, ascending by width, height and rate.
    std::set<std::tuple<uint16_t, uint16_t, uint16_t>> modes;
    // The same size and rate under two mbus codes collapse into one mode.
    for (const KvFormat& entry : formats)
        modes.emplace(entry.width, entry.height, entry.framerate);
    formats.clear();
    // Every pixel format of the capture node is paired with every mode. 2 formats and 3 modes give
    // 6 entries. A format ConvertedFormatOfFourcc does not know still gives entries, with
    // KV_IMAGE_FORMAT_NONE. The result is ForEachPixelFormat's.
    return ForEachPixelFormat(m_videoFd, [&](uint32_t pixelFormat) {
        const KV_IMAGE_FORMAT format = ConvertedFormatOfFourcc(pixelFormat);
        for (const auto& [width, height, framerate] : modes) {
            KvFormat entry;
            entry.reserved = 0;
            entry.width = width;
            entry.height = height;
            entry.framerate = framerate;
            entry.format = format;
            formats.push_back(entry);
        }
    });
}

bool MIPICameraStreamer::IsGreaterThanIMX95ResolutionLimit(const KvFormat& format)
{
    return format.width > kIMX95ResolutionLimit || format.height > kIMX95ResolutionLimit;
}

void MIPICameraStreamer::ApplyIMX95ResolutionLimit(std::vector<KvFormat>& formats) const
{
    const unsigned count = m_cameraInfo.activePathCount;
    const unsigned route = m_cameraInfo.activeRouteIndex;
    // The list is kept whole when 1 <= count <= 8 and route < 8 - count. Count 2 with route 5
    // keeps everything, while count 2 with route 6, count 0 and count 8 all drop entries above
    // 2048. count <= 8 is tested first, so 8 - count never wraps.
    if (count >= 1 && count <= 8 && route < 8 - count)
        return;
    // Erase-remove drops every entry whose width or height exceeds the limit, keeping the order of
    // the rest.
    formats.erase(std::remove_if(formats.begin(), formats.end(), &IsGreaterThanIMX95ResolutionLimit), formats.end());
}

GstCaps* MIPICameraStreamer::CreateCaps(const KvFormat& format)
{
    // Unlike CaptureCaps, these caps carry no chosen interval.
    return CreateFormatCaps(format);
}

GstCaps* MIPICameraStreamer::CaptureCaps(const KvFormat& format) const
{
    // Uses the interval that SetFormatAt stores before building, so pipelines built there ask for
    // it.
    return CreateFormatCaps(format, m_captureInterval);
}

bool MIPICameraStreamer::ListsCaptureNode() const
{
    // A product that is not a generic camera goes through the base class even when its list comes
    // from the capture node.
    return m_cameraInfo.productType == KVCAM_PRODUCT_TYPE_GENERIC_CAMERA &&
           FormatListSource() == FormatSource::CaptureNode;
}

int MIPICameraStreamer::GetFormatEntries(std::vector<KvFormatEntry>& entries)
{
    if (ListsCaptureNode())
        return ListV4L2FormatEntries(m_videoFd, entries);
    return CameraStreamer::GetFormatEntries(entries);
}

int MIPICameraStreamer::GetFirstFormatEntries(size_t count, std::vector<KvFormatEntry>& entries)
{
    if (ListsCaptureNode())
        return ListV4L2FormatEntries(m_videoFd, entries, count);
    return CameraStreamer::GetFirstFormatEntries(count, entries);
}

int MIPICameraStreamer::GetFormatDetails(const KvFormat& format, KvFormatDetails& details)
{
    if (m_cameraInfo.mediaDeviceType == MEDIA_DEVICE_INTEL_IPU6) {
        // IPU6 details are computed from the format alone, not asked of the driver.
        details = ComputedFormatDetails(format);
        return 0;
    }
    return CameraStreamer::GetFormatDetails(format, details);
}

KvFrameInterval MIPICameraStreamer::CaptureIntervalOfEntry(const KvFormat& format) const
{
    if (ListsCaptureNode())
        return CaptureIntervalOfNode(m_videoFd, format);
    // Elsewhere the interval is built from the entry's whole rate, so 30 fps gives {1, 30}.
    return KvFrameInterval{1, format.framerate};
}

// ---- Set format and the pipelines --------------------------------------------------------------

int MIPICameraStreamer::SetFormat(KvFormat format)
{
    // The mutex is recursive because SetFormatAt may call StopStreaming, which locks it again.
    std::lock_guard<std::recursive_mutex> lock(m_streamMutex);
    return SetFormatAt(format, CaptureIntervalOfEntry(format));
}

int MIPICameraStreamer::SetFormatInterval(KvFormat format, KvFrameInterval interval)
{
    std::lock_guard<std::recursive_mutex> lock(m_streamMutex);
    return SetFormatAt(format, interval);
}

int MIPICameraStreamer::SetFormatAt(const KvFormat& format, const KvFrameInterval& interval)
{
    if (IsPassedThroughFormat(format.format)) {
        // Only whether caps exist matters here. They are dropped at once, before anything about
        // the stream has changed.
        kvgst::CapsPtr caps(CreateFormatCaps(format));
        if (!caps) {
            KvLogger::error("[{}][{}] GStreamer has no caps for the pixel format {}", "SetFormat", __LINE__,
                            ImageFormatName(format.format));
            return -1;
        }
    }
    MIPIFormatSetter graph(m_cameraInfo, m_subdevNode.get());
    // The media graph is set before the old pipeline stops. If this fails, the running stream is
    // left as it was.
    if (graph.SetActiveFormat(format) != 0) {
        KvLogger::error("[{}][{}] Failed to set format to active entities", "SetFormat", __LINE__);
        return -1;
    }
    if (m_pipeline)
        StopStreaming();
    // gst_init does nothing after its first call, so calling it on every format change is
    // harmless.
    gst_init(nullptr, nullptr);
    // Both sizes are set before the build, for the fetches of the new stream.
    m_frameSize = FrameRoomOfNode(m_videoFd, format);
    m_packedSize = PackedFrameSizeOf(format);
    m_captureInterval = interval;

    if (BuildPipeline(format) != 0) {
        // A pipeline that cannot carry frames is not kept: a later start must not report it as
        // streaming.
        ReleasePipeline();
        return -1;
    }
    // Recorded only on success. A failed build leaves the previous value in place.
    m_streamFormat = format;
    return 0;
}

int MIPICameraStreamer::BuildPipeline(const KvFormat& format)
{
    switch (m_cameraInfo.mediaDeviceType) {
    case MEDIA_DEVICE_TI_CSI2RX:
        return TISetFormat(format);
    case MEDIA_DEVICE_NVIDIA_JETSON:
        return JetsonSetFormat(format);
    case MEDIA_DEVICE_INTEL_IPU6:
        return IntelSetFormat(format);
    case MEDIA_DEVICE_SYNAPTICS:
        return SynapticsSetFormat(format);
    default:
        // Every other device type, including the Raspberry Pi, gets the plain V4L2 source
        // pipeline.
        return GenericSetFormat(format);
    }
}

void MIPICameraStreamer::NewPipeline()
{
    // Cleared first, so a failed build leaves neither describing the previous pipeline.
    m_appsink = nullptr;
    m_capturesNode = false;
    m_pipeline = kvgst::Adopt(gst_pipeline_new(kPipelineName));
    UseMonotonicClock(m_pipeline.get());
}

bool MIPICameraStreamer::CheckCreated(std::initializer_list<GstElement*> elements, GstElement* sink,
                                      const char* function)
{
    // A null pipeline fails here too.
    if (!m_pipeline || std::find(elements.begin(), elements.end(), nullptr) != elements.end()) {
        // None of the elements was added: they go with their holders, the appsink among them.
        m_appsink = nullptr;
        KvLogger::error("[{}][{}] Failed to create elements", function, __LINE__);
        return false;
    }
    // m_appsink is set only when every element exists, and it becomes the element that the appsink
    // callbacks go to.
    m_appsink = sink;
    return true;
}

bool MIPICameraStreamer::AddAndLink(const std::vector<GstElement*>& chain, const char* function)
{
    GstBin* bin = GST_BIN(m_pipeline.get());
    // Every element is added before any link is made. On a link failure they stay in the bin, and
    // SetFormatAt drops the pipeline as a whole.
    for (GstElement* element : chain)
        gst_bin_add(bin, element);
    for (size_t i = 1; i < chain.size(); ++i) {
        // Links neighbours in order: a 3-element chain makes 2 links, and the first failing one
        // ends the build.
        if (!gst_element_link(chain[i - 1], chain[i])) {
            KvLogger::error("[{}][{}] Failed to link elements", function, __LINE__);
            return false;
        }
    }
    return true;
}

void MIPICameraStreamer::SetFilterCaps(GstElement* filter, GstCaps* caps)
{
    // The capsfilter keeps its own reference, so the caller's CapsPtr may drop its caps
    // afterwards.
    g_object_set(filter, "caps", caps, nullptr);
}

int MIPICameraStreamer::GenericSetFormat(const KvFormat& format)
{
    // Generic and TI builds are the same V4L2 chain, with frame export allowed.
    return BuildV4L2SourcePipeline(format, "GenericSetFormat", nullptr, true);
}

int MIPICameraStreamer::TISetFormat(const KvFormat& format)
{
    return BuildV4L2SourcePipeline(format, "TISetFormat", nullptr, true);
}

int MIPICameraStreamer::SynapticsSetFormat(const KvFormat& format)
{
    // The ISP is bypassed: the sensor's AP1302 already delivers processed frames. Its frames are
    // never handed out as descriptors, so the driver's choice of memory stands.
    return BuildV4L2SourcePipeline(format, "SynapticsSetFormat", "c,bypass_isp_enabled=1", false);
}

bool MIPICameraStreamer::CaptureNodeExports()
{
    // The node is asked only once per streamer, so the info line is logged once.
    if (!m_nodeExports) {
        m_nodeExports = V4L2BufferExport::Exports(m_videoFd, m_cameraInfo.videoNode);
        if (!*m_nodeExports)
            KvLogger::info("[{}][{}] {} does not export its buffers as dma-buf: frames come in mapped memory and "
                           "GetImageFd answers KV_OTHER_ERROR",
                           "CaptureNodeExports", __LINE__, m_cameraInfo.videoNode);
    }
    return *m_nodeExports;
}

int MIPICameraStreamer::BuildV4L2SourcePipeline(const KvFormat& format, const char* function,
                                                const char* extraControls, bool exportFrames)
{
    NewPipeline();
    kvgst::ElementPtr source = MakeElement("v4l2src", "mipi-source");
    kvgst::ElementPtr filter = MakeElement("capsfilter", "capsfilter");
    kvgst::ElementPtr sink = MakeElement("appsink", "sink");
    if (!CheckCreated({source.get(), filter.get(), sink.get()}, sink.get(), function))
        return -1;

    g_object_set(source.get(), "device", m_cameraInfo.videoNode.c_str(), nullptr);
    m_capturesNode = true;
    // By name: the element's own enumeration type is not ours to link against.
    if (exportFrames && CaptureNodeExports())
        gst_util_set_object_arg(G_OBJECT(source.get()), "io-mode", "dmabuf");
    if (extraControls) {
        kvgst::StructurePtr controls(gst_structure_from_string(extraControls, nullptr));
        // A control string that does not parse is skipped silently, and the source gets no extra
        // controls.
        if (controls)
            g_object_set(source.get(), "extra-controls", controls.get(), nullptr);
    }
    // The appsink keeps at most 2 samples, dropping the oldest when full, and hands them over
    // without waiting on the clock.
    g_object_set(sink.get(), "max-buffers", 2u, "drop", TRUE, "sync", FALSE, nullptr);
    kvgst::CapsPtr caps(CaptureCaps(format));
    TraceCaps(function, __LINE__, caps.get());
    SetFilterCaps(filter.get(), caps.get());

    return AddAndLink({source.get(), filter.get(), sink.get()}, function) ? 0 : -1;
}

int MIPICameraStreamer::IntelSetFormat(const KvFormat& format)
{
    static constexpr const char* kFunction = "IntelSetFormat";
    NewPipeline();
    kvgst::ElementPtr source = MakeElement("icamerasrc", "mipi-icamerasrc");
    kvgst::ElementPtr filter = MakeElement("capsfilter", "capsfilter");
    kvgst::ElementPtr sink = MakeElement("appsink", "sink");
    if (!CheckCreated({source.get(), filter.get(), sink.get()}, sink.get(), kFunction))
        return -1;

    // A camera the description does not name gets -1, which the source reports when it starts.
    const int camera =
        m_ipuCameraMap.GetDeviceNameFromIPUCameraMap(m_cameraInfo.productName, m_cameraInfo.i2cBus);
    g_object_set(source.get(), "device-name", camera, nullptr);
    // These are the same sink settings as the V4L2 chain's, set one property at a time.
    g_object_set(sink.get(), "sync", FALSE, nullptr);
    g_object_set(sink.get(), "max-buffers", 2u, nullptr);
    g_object_set(sink.get(), "drop", TRUE, nullptr);
    kvgst::CapsPtr caps(CaptureCaps(format));
    TraceCaps(kFunction, __LINE__, caps.get());
    SetFilterCaps(filter.get(), caps.get());

    return AddAndLink({source.get(), filter.get(), sink.get()}, kFunction) ? 0 : -1;
}

int MIPICameraStreamer::JetsonSetFormat(const KvFormat& format)
{
    static constexpr const char* kFunction = "JetsonSetFormat";
    NewPipeline();
    // The NVIDIA source takes only widths that are multiples of 64.
    kvgst::ElementPtr source = MakeElement("nvv4l2camerasrc", "nvv4l2camerasrc");
    // Width 1920 (30 × 64) keeps the NVIDIA source, while 720 (11 × 64 + 16) switches to v4l2src.
    // A missing NVIDIA factory switches too.
    const bool nvidiaSource = source && format.width % 64 == 0;
    if (!nvidiaSource)
        source = MakeElement("v4l2src", "v4l2src");
    kvgst::ElementPtr filter = MakeElement("capsfilter", "capsfilter");
    kvgst::ElementPtr sink = MakeElement("appsink", "sink");
    if (!CheckCreated({source.get(), filter.get(), sink.get()}, sink.get(), kFunction))
        return -1;

    g_object_set(source.get(), "device", m_cameraInfo.videoNode.c_str(), nullptr);
    // The NVIDIA source is not marked as capturing the node.
    m_capturesNode = !nvidiaSource;
    g_object_set(sink.get(), "max-buffers", 2u, "drop", TRUE, "sync", FALSE, nullptr);
    kvgst::CapsPtr formatCaps(CaptureCaps(format));

    // A converter is made only to learn whether the factory exists, and is dropped at once.
    // Without one, the plain three-element chain is built with the format caps.
    if (!MakeElement("nvvidconv", "nvvidconv")) {
        SetFilterCaps(filter.get(), formatCaps.get());
        return AddAndLink({source.get(), filter.get(), sink.get()}, kFunction) ? 0 : -1;
    }

    kvgst::ElementPtr filterNvmm = MakeElement("capsfilter", "capsfilter_nvmm");
    kvgst::ElementPtr filterCpu = MakeElement("capsfilter", "capsfilter_cpu");
    kvgst::ElementPtr convertNvmm = MakeElement("nvvidconv", "nvvidconv_nvmm");
    kvgst::ElementPtr convertCpu = MakeElement("nvvidconv", "nvvidconv_cpu");
    // The same sink is passed again, so a missing converter or filter also clears m_appsink.
    if (!CheckCreated({filterNvmm.get(), filterCpu.get(), convertNvmm.get(), convertCpu.get()}, sink.get(),
                      kFunction))
        return -1;
    const char* converted = GstFormatName(format.format);
    kvgst::CapsPtr cpuCaps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, converted, nullptr));
    // Two caps with the same raw format: nvmmCaps later gains the NVMM feature, while cpuCaps
    // stays in system memory.
    kvgst::CapsPtr nvmmCaps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, converted, nullptr));

    if (nvidiaSource) {
        // Frames leave the source in NVMM memory; one converter brings them to system memory.
        AddNvmmFeature(formatCaps.get());
        SetFilterCaps(filter.get(), formatCaps.get());
        SetFilterCaps(filterCpu.get(), cpuCaps.get());
        // convertNvmm and filterNvmm are not used on this path and go with their holders.
        return AddAndLink({source.get(), filter.get(), convertCpu.get(), filterCpu.get(), sink.get()}, kFunction)
                   ? 0
                   : -1;
    }
    // Frames from the V4L2 source go into NVMM memory and back, through the two converters.
    AddNvmmFeature(nvmmCaps.get());
    SetFilterCaps(filter.get(), formatCaps.get());
    SetFilterCaps(filterNvmm.get(), nvmmCaps.get());
    SetFilterCaps(filterCpu.get(), cpuCaps.get());
    // The seven elements link as source, filter, NVMM converter, NVMM filter, system-memory
    // converter, system-memory filter, then sink.
    return AddAndLink({source.get(), filter.get(), convertNvmm.get(), filterNvmm.get(), convertCpu.get(),
                       filterCpu.get(), sink.get()},
                      kFunction)
               ? 0
               : -1;
}

// ---- Start and stop ----------------------------------------------------------------------------

int MIPICameraStreamer::StopStreaming()
{
    // Before the lock: a fetch waiting for a frame of this stream ends now, not at its deadline.
    CancelFetches();
    std::lock_guard<std::recursive_mutex> lock(m_streamMutex);
    if (!m_pipeline) {
        KvLogger::warn("[{}][{}] Pipeline not initialized (already stopped)", "StopStreaming", __LINE__);
        // Nothing to stop. The destructor checks for a pipeline to avoid this warning.
        return -1;
    }
    const int result = StopPipeline();
    // After the pipeline stops, m_heldFds lets go of the samples it keeps for handed-out
    // descriptors.
    m_heldFds.Clear();
    return result;
}

// ---- Frame hand-off ----------------------------------------------------------------------------

void MIPICameraStreamer::OnEOS(GstAppSink*, gpointer)
{
    // Only logged: the stream's end changes no state here.
    KvLogger::info("[{}][{}] GStreamer EOS received", "OnEOS", __LINE__);
}

GstFlowReturn MIPICameraStreamer::OnNewPreroll(GstAppSink*, gpointer)
{
    KvLogger::trace("[{}][{}] GStreamer preroll received", "OnNewPreroll", __LINE__);
    // The preroll sample is left in the appsink.
    return GST_FLOW_OK;
}

GstFlowReturn MIPICameraStreamer::OnNewSample(GstAppSink* appsink, gpointer streamer)
{
    // StoreSample receives null when no sample arrives within kPullTimeout.
    return static_cast<MIPICameraStreamer*>(streamer)->StoreSample(
        gst_app_sink_try_pull_sample(appsink, kPullTimeout));
}

int MIPICameraStreamer::GetImageFd(int* fd, uint16_t timeoutMs)
{
    // Neither the size nor the stamp is wanted.
    return GetImageFdWithStamp(fd, nullptr, nullptr, timeoutMs);
}

int MIPICameraStreamer::GetImageFdWithStamp(int* fd, int* size, FrameStamp* stamp, uint16_t timeoutMs)
{
    static constexpr const char* kFunction = "GetImageFd";
    // Refused either by the camera's device type or by the board, and a given `fd` is set to -1
    // first.
    if (m_cameraInfo.mediaDeviceType == MEDIA_DEVICE_SYNAPTICS || GetPlatform() == PLATFORM_SYNAPTICS_SL2619) {
        if (fd)
            *fd = -1;
        KvLogger::warn("[{}][{}] GetImageFd is not supported on Synaptics platform", kFunction, __LINE__);
        return KV_OTHER_ERROR;
    }
    if (!fd) {
        KvLogger::error("[{}][{}] No storage to receive the descriptor", kFunction, __LINE__);
        return KV_OTHER_ERROR;
    }
    kvgst::ElementPtr pipeline;
    {
        std::lock_guard<std::recursive_mutex> lock(m_streamMutex);
        // The copy carries its own reference, so the fetch uses the pipeline without the lock even
        // if StopStreaming or SetFormat replaces it meanwhile.
        pipeline = kvgst::Share(m_pipeline.get());
    }
    if (!pipeline) {
        KvLogger::error("[{}][{}] Pipeline not initialized", kFunction, __LINE__);
        return KV_OTHER_ERROR;
    }
    if (const std::optional<int> refused = CheckPipelineForFetch(pipeline.get(), kStateTimeout, kFunction))
        return *refused;
    // Room is checked first, so a full set refuses at once rather than after waiting for a frame.
    if (!m_heldFds.MakeRoom())
        return RefuseHeldFull(kFunction, __LINE__);
    // The lambda runs on the consumed sample, and its result becomes the fetch's.
    const int result = m_frames.WaitAndConsume(timeoutMs, [&](GstSample* sample) {
        const int result = ProcessGstSampleForGetImageFd(sample, fd);
        if (result != KV_SUCCESS)
            return result;
        // The buffer stays out of the driver's reach while the caller may read it.
        if (!m_heldFds.Hold(*fd, sample)) {
            ::close(*fd);
            *fd = -1;
            return RefuseHeldFull(kFunction, __LINE__);
        }
        if (stamp)
            StampOfExportedFrame(sample, pipeline.get(), size, *stamp);
        return result;
    });
    // The timestamp source is added only to a successful fetch, after the frame has been handed
    // over.
    if (result == KV_SUCCESS && stamp)
        StampTimestampSource(*stamp);
    return result;
}

void MIPICameraStreamer::StampOfExportedFrame(GstSample* sample, GstElement* pipeline, int* size, FrameStamp& stamp)
{
    StampOfSample(sample, pipeline, stamp);
    GstBuffer* frame = gst_sample_get_buffer(sample);
    if (size)
        *size = static_cast<int>(std::min<gsize>(gst_buffer_get_size(frame), INT_MAX));
    // Rows the capture padded: the layout its video meta describes.
    const GstVideoMeta* meta = gst_buffer_get_video_meta(frame);
    // Without a video meta, or with more than 4 planes, the plane layout is left as StampOfSample
    // set it.
    if (!meta || meta->n_planes == 0 || meta->n_planes > 4)
        return;
    stamp.planes = meta->n_planes;
    for (guint plane = 0; plane < meta->n_planes; ++plane) {
        stamp.planeOffset[plane] = meta->offset[plane];
        // A negative stride is recorded as 0.
        stamp.planeStride[plane] = static_cast<uint32_t>(std::max(meta->stride[plane], 0));
    }
}

int MIPICameraStreamer::ProcessGstSampleForGetImageFd(GstSample* sample, int* fd)
{
    static constexpr const char* kFunction = "ProcessGstSampleForGetImageFd";
    GstBuffer* frame = nullptr;
    if (const int refused = SampleFrameBuffer(sample, kFunction, &frame); refused != KV_SUCCESS)
        return refused;
    // Only the first memory is exported, so a buffer of several memories hands out its first one's
    // descriptor.
    GstMemory* memory = gst_buffer_n_memory(frame) > 0 ? gst_buffer_peek_memory(frame, 0) : nullptr;
    if (!memory || !gst_is_dmabuf_memory(memory)) {
        KvLogger::warn("[{}][{}] Buffer is not dmabuf - consider using GetImage() instead", kFunction, __LINE__);
        return KV_OTHER_ERROR;
    }
    // This descriptor belongs to the memory. The caller gets a duplicate, so closing it does not
    // touch the buffer's own.
    const int dmabuf = gst_dmabuf_memory_get_fd(memory);
    if (dmabuf < 0) {
        KvLogger::error("[{}][{}] Invalid DMA buffer fd", kFunction, __LINE__);
        return KV_OTHER_ERROR;
    }
    // Never one of the standard descriptors: the release refuses descriptor 0, and a caller that
    // closed stdin would otherwise get it.
    *fd = ::fcntl(dmabuf, F_DUPFD_CLOEXEC, kLowestHandedOutFd);
    if (*fd < 0) {
        KvLogger::error("[{}][{}] Failed to duplicate DMA buffer fd", kFunction, __LINE__);
        return KV_OTHER_ERROR;
    }
    return KV_SUCCESS;
}

int MIPICameraStreamer::RefuseHeldFull(const char* function, int line) const
{
    KvLogger::error("[{}][{}] {} frames of the camera are held by their descriptors already: release one first",
                    function, line, m_heldFds.limit());
    return KV_OTHER_ERROR;
}

int MIPICameraStreamer::ReleaseImageFd(int fd)
{
    // Descriptors 0 and below are refused, which the handed-out ones, at least 3, never are.
    if (fd <= 0) {
        KvLogger::error("[{}][{}] Invalid dmaBufferFd ", "ReleaseImageFd", __LINE__);
        return -1;
    }
    // Its frame goes back to the driver once the descriptor is closed.
    const kvgst::SamplePtr frame = m_heldFds.Take(fd);
    if (::close(fd) != 0) {
        KvLogger::error("[{}][{}] Can't close dmaBufferFd ", "ReleaseImageFd", __LINE__);
        return -1;
    }
    return 0;
}
