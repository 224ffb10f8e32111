#include "capture/VideoFile.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/CommandError.h"
#include "KaveloSDK.h"
#include "common/Names.h"
#include "capture/H264Chain.h"
#include "capture/SinkError.h"
#include "common/ThreadHandOff.h"

namespace kavelo {

namespace {

constexpr guint kFragmentMs = 1000;                  // an .mp4 cut short plays up to its last second
constexpr GstClockTime kCloseWait = 5 * GST_SECOND;  // for the muxer to write the file's end
constexpr guint64 kQueuedFrames = 4;                 // appsrc holds this many, then the capture waits
constexpr std::chrono::milliseconds kQueueLook{2};

// appsrc's streaming thread takes each frame from its queue: what write() did to it comes first.
GstPadProbeReturn TakeOverFrame(GstPad*, GstPadProbeInfo* info, gpointer)
{
    handoff::TakeOver(GST_PAD_PROBE_INFO_BUFFER(info));
    return GST_PAD_PROBE_OK;
}

GstElement* Make(const char* factory)
{
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (!element)
        throw CommandError(kExitFailed, std::string("GStreamer cannot make a ") + factory);
    return element;
}

std::string TakeMessage(GstMessage* message)
{
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::string text = SinkError::Reason(error, debug);
    g_clear_error(&error);
    g_free(debug);
    gst_message_unref(message);
    return text;
}

}  // namespace

VideoFile::VideoFile(const std::string& path, VideoContainer container, VideoCodec codec)
    : path_(path), container_(container), codec_(codec)
{
    VideoElements::Check(container, codec);
}

VideoFile::~VideoFile()
{
    if (started_ && !failed_) {
        // A capture that failed midway (the camera gone) still gets the file's end written.
        gst_app_src_end_of_stream(GST_APP_SRC(source_));
        GstBus* bus = gst_element_get_bus(pipeline_);
        if (GstMessage* message = gst_bus_timed_pop_filtered(
                bus, kCloseWait, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)))
            gst_message_unref(message);
        gst_object_unref(bus);
    }
    Stop();
}

void VideoFile::adapt(KV_IMAGE_FORMAT format, int width, int height, int framerate)
{
    format_ = format;
    width_ = width;
    height_ = height;
    framerate_ = framerate;
    clock_ = VideoClock(framerate);
    const std::string name = Names::ImageFormat(format);
    const std::string extension = VideoElements::Extension(container_);
    if (format != KV_IMAGE_FORMAT_MJPG && VideoElements::RawFormat(format).empty())
        throw CommandError(kExitUsage, name + " frames cannot go into a video file");
    caps_ = VideoElements::InputCaps(format, width, height, framerate);
    if (codec_ == VideoCodec::kH264 || VideoElements::MuxerTakes(container_, caps_))
        return;
    const bool mkvTakes = container_ != VideoContainer::kMkv && VideoElements::MuxerTakes(VideoContainer::kMkv, caps_);
    throw CommandError(kExitUsage, "a " + extension + " file cannot hold " + name + " frames as delivered: use " +
                                       (mkvTakes ? ".mkv or " : "") + "--codec h264");
}

void VideoFile::Start()
{
    fd_ = KvOpenOutputFile(path_);
    if (fd_ < 0)
        throw CommandError(kExitFailed, "cannot write " + path_ + ": " + std::strerror(errno));
    pipeline_ = gst_pipeline_new("video-file");
    source_ = Make("appsrc");
    gst_bin_add(GST_BIN(pipeline_), source_);
    GstCaps* caps = gst_caps_from_string(caps_.c_str());
    // The queue is bounded in write(): appsrc's own blocking would wait for ever on a pipeline
    // that failed (a full disk).
    g_object_set(source_, "caps", caps, "format", GST_FORMAT_TIME, "max-bytes", guint64{0}, nullptr);
    gst_caps_unref(caps);
    GstPad* pad = gst_element_get_static_pad(source_, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, TakeOverFrame, nullptr, nullptr);
    gst_object_unref(pad);
    maxQueued_ = static_cast<guint64>(width_) * static_cast<guint64>(height_) * 4 * kQueuedFrames;
    std::vector<GstElement*> chain = {source_};
    if (codec_ == VideoCodec::kH264) {
        const std::vector<GstElement*> encoding = H264Chain::Make(format_, framerate_, H264Chain::Use::kFile);
        chain.insert(chain.end(), encoding.begin(), encoding.end());
    }
    GstElement* muxer = Make(VideoElements::MuxerName(container_));
    if (container_ == VideoContainer::kMp4)
        g_object_set(muxer, "fragment-duration", kFragmentMs, nullptr);
    chain.push_back(muxer);
    GstElement* sink = Make("fdsink");
    g_object_set(sink, "fd", fd_, "sync", FALSE, nullptr);
    written_.attach(sink, fd_);
    chain.push_back(sink);
    for (size_t i = 1; i < chain.size(); ++i)
        gst_bin_add(GST_BIN(pipeline_), chain[i]);
    for (size_t i = 1; i < chain.size(); ++i)
        if (!gst_element_link(chain[i - 1], chain[i]))
            throw CommandError(kExitFailed, "cannot write " + path_ + ": GStreamer cannot link " +
                                                GST_OBJECT_NAME(chain[i - 1]) + " to " + GST_OBJECT_NAME(chain[i]));
    started_ = true;
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        ThrowOnError();
}

void VideoFile::Stop()
{
    if (pipeline_) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
        pipeline_ = nullptr;
        source_ = nullptr;
    }
    started_ = false;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void VideoFile::ThrowOnError()
{
    GstBus* bus = gst_element_get_bus(pipeline_);
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    failed_ = failed_ || message != nullptr;  // no end of stream will come through a failed pipeline
    if (message)
        throw CommandError(kExitFailed, "cannot write " + path_ + ": " + TakeMessage(message));
}

bool VideoFile::Lay(const uint8_t* frame, size_t size, std::vector<uint8_t>& laid) const
{
    GstVideoInfo info;
    gst_video_info_init(&info);
    const GstVideoFormat format = gst_video_format_from_string(VideoElements::RawFormat(format_).c_str());
    if (!gst_video_info_set_format(&info, format, static_cast<guint>(width_), static_cast<guint>(height_)))
        return false;
    if (size == GST_VIDEO_INFO_SIZE(&info)) {
        laid.assign(frame, frame + size);
        return true;
    }
    // The camera's rows follow each other without padding: lay them out at GStreamer's strides.
    laid.assign(GST_VIDEO_INFO_SIZE(&info), 0);
    size_t from = 0;
    for (guint plane = 0; plane < GST_VIDEO_INFO_N_PLANES(&info); ++plane) {
        const guint component = plane;  // every format here has one component group per plane
        const size_t row = static_cast<size_t>(GST_VIDEO_INFO_COMP_PSTRIDE(&info, component)) *
                           GST_VIDEO_INFO_COMP_WIDTH(&info, component);
        const size_t rows = GST_VIDEO_INFO_COMP_HEIGHT(&info, component);
        if (from + row * rows > size)
            return false;
        for (size_t y = 0; y < rows; ++y, from += row)
            std::memcpy(laid.data() + GST_VIDEO_INFO_PLANE_OFFSET(&info, plane) +
                            y * static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, plane)),
                        frame + from, row);
    }
    return from == size;
}

void VideoFile::write(const uint8_t* frame, size_t size, int64_t timestampNs)
{
    if (!started_)
        Start();
    ThrowOnError();
    // The camera's frames wait while the encoder or the disk is behind.
    while (gst_app_src_get_current_level_bytes(GST_APP_SRC(source_)) >= maxQueued_) {
        std::this_thread::sleep_for(kQueueLook);
        ThrowOnError();
    }
    const uint8_t* data = frame;
    if (format_ != KV_IMAGE_FORMAT_MJPG) {
        if (!Lay(frame, size, laid_))
            throw CommandError(kExitFailed, "a frame of " + std::to_string(size) + " bytes is no " +
                                                Names::ImageFormat(format_) + " frame of " + std::to_string(width_) +
                                                "x" + std::to_string(height_));
        data = laid_.data();
        size = laid_.size();
    }
    GstBuffer* buffer = gst_buffer_new_memdup(data, size);
    GST_BUFFER_PTS(buffer) = clock_.next(timestampNs, VideoClock::Clock::now());
    GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
    if (framerate_ > 0)
        GST_BUFFER_DURATION(buffer) = GST_SECOND * every_ / static_cast<GstClockTime>(framerate_);
    handoff::HandBack(buffer);
    if (gst_app_src_push_buffer(GST_APP_SRC(source_), buffer) != GST_FLOW_OK) {
        ThrowOnError();
        failed_ = true;
        throw CommandError(kExitFailed, "cannot write " + path_ + ": GStreamer stopped taking frames");
    }
}

uint64_t VideoFile::size() const
{
    struct stat status {};
    return fd_ >= 0 && ::fstat(fd_, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

std::string VideoFile::finish()
{
    if (!started_)
        return "";
    gst_app_src_end_of_stream(GST_APP_SRC(source_));
    GstBus* bus = gst_element_get_bus(pipeline_);
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, kCloseWait, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    std::string failure;
    if (!message)
        failure = "GStreamer did not close it within 5 seconds";
    else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        failure = TakeMessage(message);
    else
        gst_message_unref(message);
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    struct stat status {};
    if (::fstat(fd_, &status) == 0)
        bytes_ = static_cast<uint64_t>(status.st_size);
    const int closed = ::close(fd_);
    const int error = errno;
    fd_ = -1;
    Stop();
    if (failure.empty() && closed != 0)
        failure = std::strerror(error);
    if (!failure.empty())
        throw CommandError(kExitFailed, "cannot write " + path_ + ": " + failure);
    return path_;
}

}  // namespace kavelo
