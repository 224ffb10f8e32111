#include "capture/VideoFile.h"

#include <fcntl.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "common/CommandError.h"
#include "KaveloSDK.h"
#include "Names.h"
#include "capture/SinkError.h"
#include "kavelo-base/KvBaseThreadHandOff.h"
#include "program/Signals.h"

namespace kavelo {

namespace {

constexpr guint kFragmentMs = 1000;                           // an .mp4 cut short plays up to its last second
constexpr std::chrono::seconds kCloseWait{5};                 // for the muxer to write the file's end
constexpr guint64 kQueuedFrames = 4;                          // appsrc holds this many, then the capture waits
constexpr guint kAskBelowPercent = 50;                        // appsrc asks for frames again at half of it
constexpr std::chrono::milliseconds kSignalLook{100};         // a wait for room still sees Ctrl-C
constexpr const char* kStreamId = "kavelo-capture/frames";     // the id of the one stream a file holds

#ifdef KV_BASE_THREAD_SANITIZER
// appsrc's streaming thread takes each frame from its queue: what write() did to it comes first.
GstPadProbeReturn TakeOverFrame(GstPad*, GstPadProbeInfo* info, gpointer)
{
    kvbase::TakeOver(GST_PAD_PROBE_INFO_BUFFER(info));
    return GST_PAD_PROBE_OK;
}
#endif

GstElement* Make(const char* factory)
{
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (!element)
        throw CommandError(kExitFailed, std::string("GStreamer cannot make a ") + factory);
    return element;
}

std::string ErrorText(GstMessage* message)
{
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::string text = SinkError::Reason(error, debug);
    g_clear_error(&error);
    g_free(debug);
    return text;
}

// Whether `fd` is a pipe or socket whose reader has gone.
bool ReaderGone(int fd)
{
    pollfd look{fd, 0, 0};
    return ::poll(&look, 1, 0) == 1 && (look.revents & POLLERR) != 0;
}

// The bytes of a frame as the camera sends it: its planes' rows one after the other, unpadded.
size_t PackedSize(const GstVideoInfo& info)
{
    size_t size = 0;
    for (guint plane = 0; plane < GST_VIDEO_INFO_N_PLANES(&info); ++plane)
        size += static_cast<size_t>(GST_VIDEO_INFO_COMP_PSTRIDE(&info, plane)) *
                GST_VIDEO_INFO_COMP_WIDTH(&info, plane) * GST_VIDEO_INFO_COMP_HEIGHT(&info, plane);
    return size;
}

}  // namespace

VideoFile::VideoFile(const std::string& path, VideoContainer container, VideoCodec codec,
                     const H264Chain::Settings& settings, int answerFd)
    : path_(path), container_(container), codec_(codec), settings_(settings), answerFd_(answerFd)
{
    VideoElements::Check(container, codec);
}

VideoFile::~VideoFile()
{
    if (started_ && !failed_) {
        // A capture that failed midway (the camera gone) still gets the file's end written.
        EndStream();
        WaitForEnd();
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
    asDelivered_ = true;
    if (format != KV_IMAGE_FORMAT_MJPG) {
        gst_video_info_init(&info_);
        const GstVideoFormat raw = gst_video_format_from_string(VideoElements::RawFormat(format).c_str());
        if (!gst_video_info_set_format(&info_, raw, static_cast<guint>(width), static_cast<guint>(height)))
            throw CommandError(kExitUsage, name + " frames of " + std::to_string(width) + "x" +
                                               std::to_string(height) + " cannot go into a video file");
        asDelivered_ = PackedSize(info_) == GST_VIDEO_INFO_SIZE(&info_);
    }
    if (codec_ == VideoCodec::kH264 || VideoElements::MuxerTakes(container_, caps_))
        return;
    if (container_ == VideoContainer::kTs)
        throw CommandError(kExitUsage, "MPEG-TS cannot hold " + name + " frames as delivered: use --codec h264");
    const bool mkvTakes = container_ != VideoContainer::kMkv && VideoElements::MuxerTakes(VideoContainer::kMkv, caps_);
    throw CommandError(kExitUsage, "a " + extension + " file cannot hold " + name + " frames as delivered: use " +
                                       (mkvTakes ? ".mkv or " : "") + "--codec h264");
}

uint8_t* VideoFile::room(size_t capacity)
{
    if (!asDelivered_ || failed_)
        return nullptr;
    if (room_)
        return roomMap_.size >= capacity ? roomMap_.data : nullptr;
    if (!pool_) {
        // Buffers come back to the pool once the muxer or encoder is done with them: no frame's
        // memory is allocated anew.
        pool_ = gst_buffer_pool_new();
        GstStructure* config = gst_buffer_pool_get_config(pool_);
        gst_buffer_pool_config_set_params(config, nullptr, static_cast<guint>(capacity), 0, 0);
        if (!gst_buffer_pool_set_config(pool_, config) || !gst_buffer_pool_set_active(pool_, TRUE)) {
            gst_object_unref(pool_);
            pool_ = nullptr;
            asDelivered_ = false;
            return nullptr;
        }
    }
    if (gst_buffer_pool_acquire_buffer(pool_, &room_, nullptr) != GST_FLOW_OK)
        return nullptr;
    if (!gst_buffer_map(room_, &roomMap_, GST_MAP_WRITE) || roomMap_.size < capacity) {
        if (roomMap_.memory)
            gst_buffer_unmap(room_, &roomMap_);
        roomMap_ = GstMapInfo{};
        gst_buffer_unref(room_);
        room_ = nullptr;
        return nullptr;
    }
    return roomMap_.data;
}

void VideoFile::DropRoom()
{
    if (!room_)
        return;
    gst_buffer_unmap(room_, &roomMap_);
    roomMap_ = GstMapInfo{};
    gst_buffer_unref(room_);
    room_ = nullptr;
}

GstBusSyncReply VideoFile::OnMessage(GstBus*, GstMessage* message, gpointer self)
{
    auto* file = static_cast<VideoFile*>(self);
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_EOS) {
        const std::lock_guard<std::mutex> lock(file->mutex_);
        if (type == GST_MESSAGE_EOS)
            file->ended_ = true;
        else if (file->error_.empty())
            file->error_ = ErrorText(message);
        file->broken_ = file->broken_ || type == GST_MESSAGE_ERROR;
        file->changed_.notify_all();
    }
    return GST_BUS_DROP;  // nothing else reads the bus
}

void VideoFile::OnNeedData(GstAppSrc*, guint, gpointer self)
{
    auto* file = static_cast<VideoFile*>(self);
    const std::lock_guard<std::mutex> lock(file->mutex_);
    file->full_ = false;
    file->changed_.notify_all();
}

void VideoFile::OnEnoughData(GstAppSrc*, gpointer self)
{
    auto* file = static_cast<VideoFile*>(self);
    const std::lock_guard<std::mutex> lock(file->mutex_);
    file->full_ = true;
}

void VideoFile::Start()
{
    if (path_ == "-")
        fd_ = ::fcntl(answerFd_, F_DUPFD_CLOEXEC, 3);
    else
        fd_ = KvOpenOutputFile(path_);
    if (fd_ < 0)
        throw CommandError(kExitFailed, "cannot write " + path_ + ": " + std::strerror(errno));
    struct stat status {};
    regular_ = path_ != "-" && ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
    pipeline_ = gst_pipeline_new("video-file");
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, OnMessage, this, nullptr);
    gst_object_unref(bus);
    // Frames copied into a file go straight from the capture's thread into the muxer, as a
    // camera's own element pushes them: no queue, no thread of its own. An encoder (whose
    // pace varies from frame to frame) and a pipe (whose reader may stall) get appsrc's queue.
    const bool direct = codec_ == VideoCodec::kCopy && path_ != "-";
    std::vector<GstElement*> chain;
    if (!direct) {
        MakeSource();
        chain.push_back(source_);
    }
    if (codec_ == VideoCodec::kH264) {
        const std::vector<GstElement*> encoding = H264Chain::Make(format_, framerate_, H264Chain::Use::kFile, settings_,
                                                                  container_ == VideoContainer::kTs);
        chain.insert(chain.end(), encoding.begin(), encoding.end());
    }
    GstElement* muxer = Make(VideoElements::MuxerName(container_));
    if (container_ == VideoContainer::kMp4)
        g_object_set(muxer, "fragment-duration", kFragmentMs, nullptr);
    if (container_ == VideoContainer::kMkv && path_ == "-")
        g_object_set(muxer, "streamable", TRUE, nullptr);  // a pipe cannot be sought back into
    chain.push_back(muxer);
    sink_ = Make("fdsink");
    g_object_set(sink_, "fd", fd_, "sync", FALSE, nullptr);
    written_.attach(sink_, fd_);
    chain.push_back(sink_);
    for (GstElement* element : chain)
        if (element != source_)
            gst_bin_add(GST_BIN(pipeline_), element);
    for (size_t i = 1; i < chain.size(); ++i)
        if (!gst_element_link(chain[i - 1], chain[i]))
            Fail(std::string("GStreamer cannot link ") + GST_OBJECT_NAME(chain[i - 1]) + " to " +
                 GST_OBJECT_NAME(chain[i]));
    if (direct)
        LinkFeed(muxer);
    started_ = true;
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        broken_ = true;
        ThrowOnError();
    }
    if (direct)
        OpenFeed();
}

void VideoFile::MakeSource()
{
    source_ = Make("appsrc");
    gst_bin_add(GST_BIN(pipeline_), source_);
    GstCaps* caps = gst_caps_from_string(caps_.c_str());
    // appsrc takes every frame pushed (its own blocking would wait for ever on a pipeline that
    // failed, a full disk); it says when it holds its bound and when it wants frames again.
    const guint64 bound = static_cast<guint64>(width_) * static_cast<guint64>(height_) * 4 * kQueuedFrames;
    g_object_set(source_, "caps", caps, "format", GST_FORMAT_TIME, "max-bytes", bound, "block", FALSE,
                 "min-percent", kAskBelowPercent, nullptr);
    gst_caps_unref(caps);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = OnNeedData;
    callbacks.enough_data = OnEnoughData;
    gst_app_src_set_callbacks(GST_APP_SRC(source_), &callbacks, this, nullptr);
#ifdef KV_BASE_THREAD_SANITIZER
    GstPad* pad = gst_element_get_static_pad(source_, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, TakeOverFrame, nullptr, nullptr);
    gst_object_unref(pad);
#endif
}

void VideoFile::LinkFeed(GstElement* muxer)
{
    feed_ = gst_pad_new("feed", GST_PAD_SRC);
    gst_object_ref_sink(feed_);
    GstCaps* caps = gst_caps_from_string(caps_.c_str());
    GstPad* input = gst_element_get_compatible_pad(muxer, feed_, caps);
    gst_caps_unref(caps);
    const bool linked = input && gst_pad_link(feed_, input) == GST_PAD_LINK_OK;
    if (input)
        gst_object_unref(input);
    if (!linked)
        Fail(std::string("GStreamer cannot link its frames to ") + GST_OBJECT_NAME(muxer));
}

void VideoFile::OpenFeed()
{
    // What every stream begins with, in this order: its start, its caps, and times from 0 on. The
    // pad belongs to no element, whose name a stream's id is usually made of: the file's one stream
    // gets an id of its own.
    gst_pad_set_active(feed_, TRUE);
    bool sent = gst_pad_push_event(feed_, gst_event_new_stream_start(kStreamId));
    GstCaps* caps = gst_caps_from_string(caps_.c_str());
    sent = sent && caps && gst_pad_push_event(feed_, gst_event_new_caps(caps));
    if (caps)
        gst_caps_unref(caps);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    sent = sent && gst_pad_push_event(feed_, gst_event_new_segment(&segment));
    ThrowOnError();
    if (!sent)
        Fail("GStreamer does not take the start of the stream");
}

void VideoFile::EndStream()
{
    if (feed_)
        gst_pad_push_event(feed_, gst_event_new_eos());
    else
        gst_app_src_end_of_stream(GST_APP_SRC(source_));
}

GstFlowReturn VideoFile::Push(GstBuffer* buffer)
{
    if (feed_)
        return gst_pad_push(feed_, buffer);
    kvbase::HandBack(buffer);
    return gst_app_src_push_buffer(GST_APP_SRC(source_), buffer);
}

void VideoFile::Stop()
{
    DropRoom();
    if (pipeline_) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        DropFeed();  // before the muxer's pad it feeds goes with the pipeline
        GstBus* bus = gst_element_get_bus(pipeline_);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(pipeline_);
        pipeline_ = nullptr;
        source_ = nullptr;
        sink_ = nullptr;
    }
    if (pool_) {
        gst_buffer_pool_set_active(pool_, FALSE);
        gst_object_unref(pool_);
        pool_ = nullptr;
    }
    started_ = false;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void VideoFile::DropFeed()
{
    if (!feed_)
        return;
    GstPad* peer = gst_pad_get_peer(feed_);
    if (peer) {
        gst_pad_unlink(feed_, peer);
        gst_object_unref(peer);
    }
    gst_pad_set_active(feed_, FALSE);
    gst_object_unref(feed_);
    feed_ = nullptr;
}

void VideoFile::Fail(const std::string& reason)
{
    failed_ = true;  // no end of stream will come through a failed pipeline
    if (path_ == "-" && fd_ >= 0 && ReaderGone(fd_))
        throw CommandError(kExitAnswerClosed, "");  // nothing to say: the reader went away
    throw CommandError(kExitFailed, "cannot write " + (path_ == "-" ? std::string("standard output") : path_) +
                                        ": " + reason + RemoveEmpty());
}

std::string VideoFile::RemoveEmpty()
{
    // A file that holds no frame plays nothing: it goes, as a raw capture's cut file does.
    if (!regular_ || written_.count() > 0)
        return "";
    regular_ = false;
    if (::unlink(path_.c_str()) != 0)
        return "";
    return "; the cut file is removed";
}

void VideoFile::ThrowOnError()
{
    if (!broken_)
        return;
    std::string reason;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        reason = error_.empty() ? "GStreamer does not start the pipeline" : error_;
    }
    Fail(reason);
}

void VideoFile::WaitForRoom()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (full_ && !broken_ && !Signals::Interrupted())
        changed_.wait_for(lock, kSignalLook);
}

std::string VideoFile::WaitForEnd()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, kCloseWait, [this] { return ended_ || broken_.load(); }))
        return "GStreamer did not close it within 5 seconds";
    return broken_ ? error_ : std::string();
}

bool VideoFile::CopyToStrides(const uint8_t* frame, size_t size, GstBuffer* buffer) const
{
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE))
        return false;
    // The camera's rows follow each other without padding: lay them out at GStreamer's strides.
    std::memset(map.data, 0, map.size);
    size_t from = 0;
    bool whole = true;
    for (guint plane = 0; plane < GST_VIDEO_INFO_N_PLANES(&info_) && whole; ++plane) {
        const guint component = plane;  // every format here has one component group per plane
        const size_t row = static_cast<size_t>(GST_VIDEO_INFO_COMP_PSTRIDE(&info_, component)) *
                           GST_VIDEO_INFO_COMP_WIDTH(&info_, component);
        const size_t rows = GST_VIDEO_INFO_COMP_HEIGHT(&info_, component);
        if (from + row * rows > size) {
            whole = false;
            break;
        }
        for (size_t y = 0; y < rows; ++y, from += row)
            std::memcpy(map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info_, plane) +
                            y * static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info_, plane)),
                        frame + from, row);
    }
    gst_buffer_unmap(buffer, &map);
    return whole && from == size;
}

GstBuffer* VideoFile::BufferOf(const uint8_t* frame, size_t size)
{
    const bool raw = format_ != KV_IMAGE_FORMAT_MJPG;
    if (raw && size != (asDelivered_ ? GST_VIDEO_INFO_SIZE(&info_) : PackedSize(info_)))
        return nullptr;
    if (room_ && frame == roomMap_.data && size <= roomMap_.size) {
        GstBuffer* buffer = room_;
        gst_buffer_unmap(room_, &roomMap_);
        roomMap_ = GstMapInfo{};
        room_ = nullptr;
        gst_buffer_set_size(buffer, static_cast<gssize>(size));
        return buffer;
    }
    if (!raw || asDelivered_)
        return gst_buffer_new_memdup(frame, size);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info_), nullptr);
    if (buffer && !CopyToStrides(frame, size, buffer)) {
        gst_buffer_unref(buffer);
        return nullptr;
    }
    return buffer;
}

void VideoFile::Prepare()
{
    if (!started_)
        Start();
    ThrowOnError();
    if (!feed_) {
        WaitForRoom();  // the camera's frames wait while the encoder or the disk is behind
        ThrowOnError();
    }
}

void VideoFile::Send(GstBuffer* buffer, size_t size, int64_t timestampNs)
{
    if (!buffer)
        throw CommandError(kExitFailed, "a frame of " + std::to_string(size) + " bytes is no " +
                                            Names::ImageFormat(format_) + " frame of " + std::to_string(width_) + "x" +
                                            std::to_string(height_));
    GST_BUFFER_PTS(buffer) = clock_.next(timestampNs, VideoClock::Clock::now());
    GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
    if (framerate_ > 0)
        GST_BUFFER_DURATION(buffer) = GST_SECOND * every_ / static_cast<GstClockTime>(framerate_);
    if (Push(buffer) != GST_FLOW_OK) {
        ThrowOnError();
        Fail("GStreamer stopped taking frames");
    }
}

void VideoFile::write(const uint8_t* frame, size_t size, int64_t timestampNs)
{
    Prepare();
    Send(BufferOf(frame, size), size, timestampNs);
}

void VideoFile::write(HeldFrame frame, int64_t timestampNs)
{
    const bool raw = format_ != KV_IMAGE_FORMAT_MJPG;
    // GStreamer reads a raw frame at its own strides: only a frame laid out so goes as it is.
    if (frame.empty() || (raw && (!asDelivered_ || frame.size() != GST_VIDEO_INFO_SIZE(&info_)))) {
        write(frame.data(), frame.size(), timestampNs);
        return;
    }
    Prepare();
    const size_t size = frame.size();
    auto* held = new HeldFrame(std::move(frame));
    GstBuffer* buffer = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(held->data()), size, 0, size, held,
        [](gpointer frame) { delete static_cast<HeldFrame*>(frame); });
    Send(buffer, size, timestampNs);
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
    DropRoom();
    EndStream();
    std::string failure = WaitForEnd();
    // Standard output's bytes: how far fdsink wrote (its sink pad answers in bytes).
    gint64 position = 0;
    GstPad* pad = gst_element_get_static_pad(sink_, "sink");
    const bool streamed = path_ == "-" && gst_pad_query_position(pad, GST_FORMAT_BYTES, &position);
    gst_object_unref(pad);
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    struct stat status {};
    if (streamed)
        bytes_ = static_cast<uint64_t>(position);
    else if (::fstat(fd_, &status) == 0)
        bytes_ = static_cast<uint64_t>(status.st_size);
    const bool readerGone = path_ == "-" && ReaderGone(fd_);
    const int closed = ::close(fd_);
    const int error = errno;
    fd_ = -1;
    if (failure.empty() && closed != 0)
        failure = std::strerror(error);
    if (!failure.empty()) {
        Stop();
        failed_ = true;
        if (readerGone)
            throw CommandError(kExitAnswerClosed, "");  // nothing to say: the reader went away
        throw CommandError(kExitFailed, "cannot write " + (path_ == "-" ? std::string("standard output") : path_) +
                                            ": " + failure + RemoveEmpty());
    }
    Stop();
    return path_;
}

}  // namespace kavelo
