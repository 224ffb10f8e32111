// One video file written through GStreamer: appsrc or a pad of its own -> (for H.264: jpegdec for MJPG, videoconvert,
// x264enc) -> matroskamux, fragmented mp4mux or mpegtsmux -> fdsink onto the file kavelo opened
// through the library's guarded output (KvOpenOutputFile), or onto standard output ("-": Matroska
// written as a stream, with no index to seek back to, or MPEG-TS), which a player reads from a pipe.
//
// MJPG frames go in as delivered, other formats as raw video, or encoded with --codec h264. Each
// frame's time is its camera time (KvFrameInfo.timestampNs) from the first frame on, or its
// arrival time where the camera gives none; a time never goes back (VideoClock). finish() ends
// the stream and waits (bounded) for the muxer to close the file whole; a process killed meanwhile
// leaves a file that plays up to its last cluster (Matroska) or fragment (MP4).
//
// Per frame the capture thread does no more than fill a buffer and hand it on: a frame held
// (HeldFrame: lent by the library) goes to GStreamer in its own memory, wrapped, and is handed back
// once GStreamer is done with it; a frame fetched into room() goes in the buffer it was fetched
// into; others are copied once (laid out at GStreamer's strides where its rows need padding). Frames written as delivered into a file go
// from the capture's thread through the muxer to the file, as a camera element pushes them, the
// write's own wait being the back-pressure. An encoder's or a pipe's frames are queued in appsrc,
// whose thread feeds them on: while appsrc holds four frames the capture waits for appsrc to ask
// for more, or for an error. The pipeline's errors and end reach the file through a handler of its
// bus on the thread that posts them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include <gst/gst.h>
#include <gst/video/video-info.h>

#include "KvTypes.h"
#include "capture/H264Chain.h"
#include "capture/HeldFrame.h"
#include "capture/VideoClock.h"
#include "capture/VideoElements.h"
#include "capture/WrittenFrames.h"

typedef struct _GstAppSrc GstAppSrc;

namespace kavelo {

class VideoFile {
public:
    // Checks the elements (VideoElements::Check) before anything else is done. `path` "-" writes
    // onto `answerFd` (a descriptor of its own is made of it).
    VideoFile(const std::string& path, VideoContainer container, VideoCodec codec,
              const H264Chain::Settings& settings = {}, int answerFd = -1);
    ~VideoFile();
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    // Fits the file to frames of `format`. Throws CommandError (kExitUsage) when the muxer cannot
    // take them, saying what can.
    void adapt(KV_IMAGE_FORMAT format, int width, int height, int framerate);
    // Every `every`-th frame of the camera is written: each lasts until the next one kept.
    void keepEvery(uint64_t every) { every_ = every > 0 ? every : 1; }
    // Memory of `capacity` bytes for the next frame, inside the buffer write() hands to GStreamer
    // when the frame is fetched there; the same until write() takes it. Null when the frames are
    // laid out anew (rows GStreamer pads) or the memory cannot be had: then any memory does.
    uint8_t* room(size_t capacity);
    // One frame; opens the file and starts the pipeline with the first. Throws CommandError
    // (kExitFailed) naming the file when GStreamer fails (a file that then holds no frame is
    // removed); kExitAnswerClosed, without a message, when standard output's reader went away.
    void write(const uint8_t* frame, size_t size, int64_t timestampNs);
    // The same for a frame held: one laid out as GStreamer lays it out goes in its own memory (no
    // copy), held until GStreamer lets it go (a lent frame, among the FrameLender's bound); any
    // other is copied as above.
    void write(HeldFrame frame, int64_t timestampNs);
    // Ends the stream and closes the file; its path, or an empty text when no frame went in.
    // Throws as write() when the end cannot be written (the muxer's last flush on a full disk).
    std::string finish();
    // The file's size once finished, 0 before.
    uint64_t bytes() const { return bytes_; }
    // The frames written (in order) that are in the file for good (WrittenFrames).
    uint64_t framesInFile() const { return written_.count(); }
    // The bytes in the file so far.
    uint64_t size() const;

private:
    void Start();
    void MakeSource();
    // The pad the capture's thread pushes frames through, linked to `muxer`; opened once the
    // pipeline plays.
    void LinkFeed(GstElement* muxer);
    void OpenFeed();
    void DropFeed();
    GstFlowReturn Push(GstBuffer* buffer);
    void EndStream();
    void Stop();
    void ThrowOnError();
    [[noreturn]] void Fail(const std::string& reason);
    // Removes the file of a failed run that holds no frame; what the message adds then.
    std::string RemoveEmpty();
    // Waits while appsrc holds its bound; false when the pipeline failed.
    void WaitForRoom();
    // Waits (bounded) for the end of the stream or an error; the error, or a text saying it did not end.
    std::string WaitForEnd();
    GstBuffer* BufferOf(const uint8_t* frame, size_t size);
    // Opens the file with the first frame and waits while appsrc holds its bound; throws what
    // failed before.
    void Prepare();
    // Stamps a frame's buffer of `size` bytes (none: not a frame of the format) and pushes it.
    void Send(GstBuffer* buffer, size_t size, int64_t timestampNs);
    // Frame bytes laid out into `buffer` as GStreamer lays out raw video (rows padded to four bytes).
    bool CopyToStrides(const uint8_t* frame, size_t size, GstBuffer* buffer) const;
    void DropRoom();
    static GstBusSyncReply OnMessage(GstBus* bus, GstMessage* message, gpointer self);
    static void OnNeedData(GstAppSrc* source, guint length, gpointer self);
    static void OnEnoughData(GstAppSrc* source, gpointer self);

    std::string path_;
    VideoContainer container_;
    VideoCodec codec_;
    H264Chain::Settings settings_;
    int answerFd_;
    KV_IMAGE_FORMAT format_ = KV_IMAGE_FORMAT_NONE;
    int width_ = 0;
    int height_ = 0;
    int framerate_ = 0;
    uint64_t every_ = 1;
    std::string caps_;
    GstVideoInfo info_{};     // of raw frames, made once in adapt()
    bool asDelivered_ = true;  // the camera's bytes are GStreamer's layout
    int fd_ = -1;
    bool regular_ = false;  // fd_ is a regular file at path_, which a failed run may remove
    GstElement* pipeline_ = nullptr;
    GstElement* source_ = nullptr;  // appsrc, or
    GstPad* feed_ = nullptr;        // the pad of frames pushed on the capture's thread
    GstElement* sink_ = nullptr;
    GstBufferPool* pool_ = nullptr;
    GstBuffer* room_ = nullptr;
    GstMapInfo roomMap_{};  // room_ mapped for writing while the frame is fetched into it
    bool started_ = false;
    bool failed_ = false;
    VideoClock clock_{0};
    uint64_t bytes_ = 0;
    WrittenFrames written_;

    // Shared with GStreamer's threads.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool full_ = false;    // appsrc said it holds enough
    bool ended_ = false;   // the end of the stream reached the sink
    std::string error_;    // the pipeline's first error
    std::atomic<bool> broken_{false};
};

}  // namespace kavelo
