// Where `capture -o PATTERN` puts the frames. The extension picks the file: .ppm or .png (the
// frame converted to a picture), .jpg (MJPG frames as delivered, raw frames compressed), anything else raw bytes as
// delivered; "-" is standard output, raw. A run of `#` in the name becomes the frame's sequence
// number, zero-padded to six digits (or to the run's length): one file per frame. Without `#`
// the frames follow each other in one file (raw only; a picture file holds one frame).
//
// Files are opened through the library's guarded output file (KvOpenOutputFile). A file is
// reported only once it is written whole and closed. No frame is left cut: a frame that does not
// all go in (a full disk, a file-size limit) is taken back, its file removed, or the file of
// frames one after the other (or standard output, when it is a file) cut back to its last whole
// frame, and the error says which.
//
// Pictures made from frames, one file per frame, are encoded and written by the workers of an
// EncoderPool: write() hands the frame over and returns at once, report() gives the files they
// finished, in frame order. A frame that finds the queue full is dropped and counted
// (droppedByKavelo).
//
// .mkv and .mp4 are one video file of every frame kept (VideoFile); so is "-" with a codec or a
// container chosen: a Matroska or MPEG-TS stream on standard output.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/EncoderPool.h"
#include "capture/H264Chain.h"
#include "capture/HeldFrame.h"
#include "capture/JpegPicture.h"
#include "KvTypes.h"
#include "capture/Picture.h"

namespace kavelo {

class VideoPieces;

class FrameFiles {
public:
    enum class Kind { kNone, kStdout, kRaw, kPpm, kPng, kJpg, kMkv, kMp4 };

    // `pattern` empty: frames are counted, not kept. `answerFd` is standard output's descriptor.
    FrameFiles(const std::string& pattern, int answerFd, int pngLevel);
    ~FrameFiles();
    FrameFiles(const FrameFiles&) = delete;
    FrameFiles& operator=(const FrameFiles&) = delete;

    // Fits the output to frames of `format`: a picture file of a format that has no conversion
    // becomes raw. Returns the line that says so, or an empty text. Throws CommandError
    // (kExitUsage) for a picture file without `#` when more than one frame is to be kept.
    std::string adapt(KV_IMAGE_FORMAT format, int width, int height, bool oneFrame, int framerate = 0);
    // Before the camera is opened: a video file's codec ("copy" when empty, or "h264") and its
    // encoder's settings; for standard output the container of its stream ("mkv" or "ts"; with
    // neither a codec nor a container it gets raw frames); where a video file is split into pieces
    // (VideoPieces; `#` in its name numbers them). The GStreamer elements are checked. Throws
    // CommandError: kExitUsage for a codec or limits without a video file, limits without `#` or
    // for a stream on standard output (never split), a container with a file, encoder settings
    // without h264; kExitFailed naming an element not installed and its package.
    void chooseCodec(const std::string& codec, const H264Chain::Settings& settings = {},
                     const std::string& container = "", const std::optional<double>& segmentSeconds = std::nullopt,
                     const std::optional<uint64_t>& maxBytes = std::nullopt);
    // Pictures are encoded by `jobs` workers (0: the machine's cores; more than the cores are cut
    // to the cores), .jpg files at `quality`. Before adapt; returns the line that says what was
    // cut, or an empty text.
    std::string encodeWith(unsigned jobs, int quality);
    // Every `every`-th frame is kept (--every): a video file's frame lasts until the next one kept.
    void keepEvery(uint64_t every);

    // Writes one frame. Returns the path of a file now complete, or an empty text. Throws
    // CommandError: kExitFailed naming the file, kExitAnswerClosed when standard output's reader
    // went away.
    std::string write(const uint8_t* frame, size_t size, uint64_t number, int64_t timestampNs = -1);
    // The same for a frame held (lent by the library, or kavelo's own): the encoders' queue and a
    // video file keep it as it is, without a copy, and hand it back once done; the other files
    // are written from it before this returns.
    std::string write(HeldFrame frame, uint64_t number, int64_t timestampNs = -1);
    // Closes the file the frames went into one after the other (or a video file's pieces still
    // open); their paths, in order.
    std::vector<std::string> finish();
    // Hands `wrote` the files the workers finished (or a video file's pieces closed), in frame order; with `wait`, once every frame
    // queued is done. Throws a worker's CommandError once the files before its frame are handed,
    // and the files other workers finished meanwhile (frames after it) too: every file there is named.
    void report(bool wait, const std::function<void(const std::string&)>& wrote);
    // The frames written so far that are whole in their files for good, in the order written: a
    // picture once its worker closed its file and report() handed it, a video file's frame once
    // the muxer's sink wrote it (WrittenFrames), any other at once.
    uint64_t framesDone() const;
    bool encoding() const { return pool_ != nullptr; }
    uint64_t droppedByKavelo() const { return pool_ ? pool_->dropped() : 0; }
    size_t behind() const { return pool_ ? pool_->behind() : 0; }
    // Where the frame `number` goes: its own file, the one file of all frames, "-" for standard
    // output; none when frames are only counted.
    std::optional<std::string> destination(uint64_t number) const;

    Kind kind() const { return kind_; }
    const std::string& pattern() const { return pattern_; }
    uint64_t bytes() const { return bytes_; }
    static std::string KindName(Kind kind);

private:
    // What encoding one frame needs, one per thread that encodes.
    struct Scratch {
        Picture picture;
        JpegPicture jpeg;
        std::string encoded;
    };

    std::string PathFor(uint64_t number) const;
    // Whether frames are made into pictures (.ppm, .png, .jpg from a raw format).
    bool Encodes() const;
    void StartPool();
    void Encode(const uint8_t* frame, size_t size, Scratch& scratch);
    // After a worker's error: waits for the other workers and hands the files they finished.
    void HandTheRest(const std::function<void(const std::string&)>& wrote);
    // One frame written by the capture thread; the path of a file now complete, or an empty text.
    std::string WriteOne(const uint8_t* frame, size_t size, uint64_t number);
    // One frame into a file of its own; the path.
    std::string WriteOwnFile(const uint8_t* frame, size_t size, uint64_t number, Scratch& scratch);
    int Open(const std::string& path);
    void WriteTo(int fd, const std::string& path, const void* data, size_t size);
    // One frame into `fd` from byte `keep` on (0 for a file of its own, -1 where it cannot be
    // taken back); a frame cut short is taken back before the CommandError goes on.
    void WriteFrame(int fd, const std::string& path, const void* data, size_t size, off_t keep);
    // Takes a cut frame back; the end of the error line that says so.
    std::string TakeBack(int fd, const std::string& path, off_t keep) const;
    // Where standard output stands when it is a regular file, else -1.
    off_t AnswerOffset() const;

    std::string pattern_;
    Kind kind_ = Kind::kNone;
    bool perFrame_ = false;
    int answerFd_ = -1;
    int pngLevel_;
    KV_IMAGE_FORMAT format_ = KV_IMAGE_FORMAT_NONE;
    int width_ = 0;
    int height_ = 0;
    int streamFd_ = -1;      // the one file without `#`
    off_t streamBytes_ = 0;  // its whole frames' bytes
    std::atomic<uint64_t> bytes_{0};
    uint64_t done_ = 0;  // frames whole in their files, but for a video file's
    int quality_ = JpegPicture::kDefaultQuality;
    unsigned jobs_ = 0;
    Scratch scratch_;                                     // the capture thread's
    std::vector<std::unique_ptr<Scratch>> workerScratch_;  // each worker's
    std::unique_ptr<EncoderPool> pool_;                   // last: its workers end first
    std::unique_ptr<VideoPieces> video_;
};

}  // namespace kavelo
