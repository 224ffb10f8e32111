// A video file of `capture`, whole or split into pieces (--segment SECONDS, --max-size MB). A run
// of `#` in the name numbers the pieces from 0, zero-padded to six digits (or to the run's length),
// as it numbers frames in a picture's name; a name without `#` is the one file.
//
// Each piece is a VideoFile of its own: opened through the library's guarded output file as every
// other output of kavelo, with a pipeline of its own, so that it plays alone: its times start at 0,
// its first frame is a key frame (copied frames each stand alone; a new H.264 encoder begins with
// one). A new piece begins at the first frame whose time from its piece's first frame reaches
// SECONDS, or once the piece's file has reached MB (10^6 bytes; it may pass it by what the muxer and
// the encoder still hold). The piece before is closed in a thread of its own while the frames go
// on into the next; it is reported once closed whole, in order. A stream on standard output ("-")
// is never split.
#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KvTypes.h"
#include "capture/H264Chain.h"
#include "capture/HeldFrame.h"
#include "capture/VideoClock.h"
#include "capture/VideoElements.h"

namespace kavelo {

class VideoFile;

class VideoPieces {
public:
    // Where a file ends and the next begins; none of them: one file.
    struct Limits {
        std::optional<double> seconds;
        std::optional<uint64_t> bytes;
        bool split() const { return seconds || bytes; }
    };

    // Checks the elements (VideoElements::Check). Throws CommandError (kExitUsage) for limits
    // without `#` in `pattern`. Each piece is encoded (H.264) with `settings`; `pattern` "-" is
    // written onto `answerFd` (VideoFile).
    VideoPieces(const std::string& pattern, VideoContainer container, VideoCodec codec, const Limits& limits,
                const H264Chain::Settings& settings = {}, int answerFd = -1);
    ~VideoPieces();
    VideoPieces(const VideoPieces&) = delete;
    VideoPieces& operator=(const VideoPieces&) = delete;

    // As VideoFile's, for every piece.
    void adapt(KV_IMAGE_FORMAT format, int width, int height, int framerate);
    void keepEvery(uint64_t every);

    // One frame, into a new piece when the one before is due to end. Throws CommandError naming
    // the file.
    void write(const uint8_t* frame, size_t size, int64_t timestampNs);
    // The same for a frame held: it goes on as it is (VideoFile::write).
    void write(HeldFrame frame, int64_t timestampNs);
    // The paths of the pieces closed whole since the last call, in order. Throws the CommandError
    // of a piece that could not be closed.
    std::vector<std::string> closed();
    // Closes every piece; the paths of those not yet given, in order.
    std::vector<std::string> finish();
    // The path of the piece the last frame went into.
    const std::string& current() const { return path_; }
    // The frames written that are in their files for good (WrittenFrames), in order.
    uint64_t framesInFile() const;
    // The bytes of the pieces closed.
    uint64_t bytes() const { return bytes_; }

    // `pattern` with each run of `#` the number, zero-padded to six digits or the run's length.
    static std::string Numbered(const std::string& pattern, uint64_t number);

private:
    // A piece being closed in a thread of its own.
    struct Closing {
        std::shared_ptr<VideoFile> file;
        uint64_t frames = 0;  // written into it
        std::future<std::string> path;
    };

    bool Due(uint64_t timeNs) const;
    void Begin();
    // The paths of the pieces closed since, in order; with `wait`, every one.
    std::vector<std::string> Closed(bool wait);
    // Ends the piece frames go into: closed in a thread of its own.
    void End();

    std::string pattern_;
    VideoContainer container_;
    VideoCodec codec_;
    Limits limits_;
    H264Chain::Settings settings_;
    int answerFd_;
    KV_IMAGE_FORMAT format_ = KV_IMAGE_FORMAT_NONE;
    int width_ = 0;
    int height_ = 0;
    int framerate_ = 0;
    uint64_t every_ = 1;
    VideoClock clock_{0};
    std::shared_ptr<VideoFile> file_;  // the piece frames go into
    std::string path_;
    uint64_t pieces_ = 0;
    uint64_t pieceFrames_ = 0;  // written into the current piece
    uint64_t pieceStartNs_ = 0;
    std::deque<Closing> closing_;
    uint64_t framesClosed_ = 0;  // in the pieces closed whole
    uint64_t bytes_ = 0;
};

}  // namespace kavelo
