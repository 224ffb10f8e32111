// One video file written through GStreamer: appsrc -> (for H.264: jpegdec for MJPG, videoconvert,
// x264enc) -> matroskamux or fragmented mp4mux -> fdsink onto the file kavelo opened through the
// library's guarded output (KvOpenOutputFile).
//
// MJPG frames go in as delivered, other formats as raw video, or encoded with --codec h264. Each
// frame's time is its camera time (KvFrameInfo.timestampNs) from the first frame on, or its
// arrival time where the camera gives none; a time never goes back (VideoClock). finish() ends
// the stream and waits (bounded) for the muxer to close the file whole; a process killed meanwhile
// leaves a file that plays up to its last cluster (Matroska) or fragment (MP4).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KvTypes.h"
#include "capture/VideoClock.h"
#include "capture/VideoElements.h"
#include "capture/WrittenFrames.h"

typedef struct _GstElement GstElement;

namespace kavelo {

class VideoFile {
public:
    // Checks the elements (VideoElements::Check) before anything else is done.
    VideoFile(const std::string& path, VideoContainer container, VideoCodec codec);
    ~VideoFile();
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    // Fits the file to frames of `format`. Throws CommandError (kExitUsage) when the muxer cannot
    // take them, saying what can.
    void adapt(KV_IMAGE_FORMAT format, int width, int height, int framerate);
    // Every `every`-th frame of the camera is written: each lasts until the next one kept.
    void keepEvery(uint64_t every) { every_ = every > 0 ? every : 1; }
    // One frame; opens the file and starts the pipeline with the first. Throws CommandError
    // (kExitFailed) naming the file when GStreamer fails.
    void write(const uint8_t* frame, size_t size, int64_t timestampNs);
    // Ends the stream and closes the file; its path, or an empty text when no frame went in.
    std::string finish();
    // The file's size once finished, 0 before.
    uint64_t bytes() const { return bytes_; }
    // The frames written (in order) that are in the file for good (WrittenFrames).
    uint64_t framesInFile() const { return written_.count(); }
    // The bytes in the file so far.
    uint64_t size() const;

private:
    void Start();
    void Stop();
    void ThrowOnError();
    // Frame bytes laid out as GStreamer lays out raw video (rows padded to four bytes).
    bool Lay(const uint8_t* frame, size_t size, std::vector<uint8_t>& laid) const;

    std::string path_;
    VideoContainer container_;
    VideoCodec codec_;
    KV_IMAGE_FORMAT format_ = KV_IMAGE_FORMAT_NONE;
    int width_ = 0;
    int height_ = 0;
    int framerate_ = 0;
    uint64_t every_ = 1;
    std::string caps_;
    int fd_ = -1;
    GstElement* pipeline_ = nullptr;
    GstElement* source_ = nullptr;
    bool started_ = false;
    bool failed_ = false;
    uint64_t maxQueued_ = 0;  // bytes appsrc may hold
    VideoClock clock_{0};
    uint64_t bytes_ = 0;
    std::vector<uint8_t> laid_;
    WrittenFrames written_;
};

}  // namespace kavelo
