/*
 * Splits a capture's video into pieces, each a VideoFile of its own. Each write() times the frame
 * on one VideoClock, and when Due finds the piece's seconds or bytes reached, End hands the file
 * to a thread of its own to finish while Begin opens the next. Closing pieces queue in order, and
 * closed() and finish() collect them from the front, summing their bytes and frames. adapt() must
 * come before write(), as it opens the first piece.
 */
#include "capture/VideoPieces.h"

#include <algorithm>
#include <chrono>

#include "capture/VideoFile.h"
#include "common/CommandError.h"

namespace kavelo {

namespace {

constexpr size_t kNumberDigits = 6;
constexpr double kSecondNs = 1e9;

}  // namespace

std::string VideoPieces::Numbered(const std::string& pattern, uint64_t number)
{
    std::string path;
    for (size_t i = 0; i < pattern.size();) {
        if (pattern[i] != '#') {
            path += pattern[i++];
            continue;
        }
        // Each run of # takes the whole number, padded with zeros to the run's length or to six
        // digits, whichever is more, and never cut: 42 under "cam-#.mkv" gives "cam-000042.mkv",
        // 42 under eight # gives "00000042", and 1234567 under one # gives "1234567".
        size_t run = 0;
        while (i < pattern.size() && pattern[i] == '#')
            ++run, ++i;
        const std::string digits = std::to_string(number);
        const size_t width = std::max(run, kNumberDigits);
        path += std::string(digits.size() < width ? width - digits.size() : 0, '0') + digits;
    }
    return path;
}

VideoPieces::VideoPieces(const std::string& pattern, VideoContainer container, VideoCodec codec,
                         const Limits& limits, const H264Chain::Settings& settings, int answerFd)
    : pattern_(pattern), container_(container), codec_(codec), limits_(limits), settings_(settings),
      answerFd_(answerFd)
{
    VideoElements::Check(container, codec);
    // Begin uses a pattern without # as it stands, so every piece would get the same path.
    if (limits.split() && pattern.find('#') == std::string::npos)
        throw CommandError(kExitUsage, std::string(limits.seconds ? "--segment" : "--max-size") +
                                           " splits the video file into pieces: put # in \"" + pattern +
                                           "\" to number them");
}

VideoPieces::~VideoPieces()
{
    // A capture that failed midway: the pieces still closing end whole, each in its own thread.
    for (Closing& piece : closing_)
        if (piece.path.valid())
            piece.path.wait();
}

void VideoPieces::adapt(KV_IMAGE_FORMAT format, int width, int height, int framerate)
{
    format_ = format;
    width_ = width;
    height_ = height;
    framerate_ = framerate;
    // The one clock serves every piece, so the times Due compares run on unbroken across pieces.
    clock_ = VideoClock(framerate);
    Begin();  // refuses what the muxer cannot take before the camera streams
}

void VideoPieces::keepEvery(uint64_t every)
{
    every_ = every;
    if (file_)
        file_->keepEvery(every);
}

void VideoPieces::Begin()
{
    path_ = pattern_.find('#') == std::string::npos ? pattern_ : Numbered(pattern_, pieces_);
    file_ = std::make_shared<VideoFile>(path_, container_, codec_, settings_, answerFd_);
    file_->adapt(format_, width_, height_, framerate_);
    file_->keepEvery(every_);
    pieceFrames_ = 0;
}

bool VideoPieces::Due(uint64_t timeNs) const
{
    if (pieceFrames_ == 0)
        return false;
    // Times from the clock never go back, so the difference does not wrap. With 10 seconds and a
    // piece begun at 5e9 ns, a frame at 15e9 ns is due and becomes the first frame of the next
    // piece.
    if (limits_.seconds && static_cast<double>(timeNs - pieceStartNs_) >= *limits_.seconds * kSecondNs)
        return true;
    return limits_.bytes && file_->size() >= *limits_.bytes;
}

void VideoPieces::End()
{
    Closing piece;
    piece.file = file_;
    piece.frames = pieceFrames_;
    // The lambda holds its own shared_ptr, so the file outlives file_.reset(); a CommandError from
    // finish() is kept in the future for get() in Closed.
    std::shared_ptr<VideoFile> file = file_;
    piece.path = std::async(std::launch::async, [file] { return file->finish(); });
    closing_.push_back(std::move(piece));
    file_.reset();
    ++pieces_;
}

void VideoPieces::write(const uint8_t* frame, size_t size, int64_t timestampNs)
{
    // This time serves only Due; the file is given the camera's timestamp and stamps the frame
    // with its own clock.
    const uint64_t timeNs = clock_.next(timestampNs, VideoClock::Clock::now());
    if (limits_.split() && Due(timeNs)) {
        End();
        Begin();
    }
    if (pieceFrames_ == 0)
        pieceStartNs_ = timeNs;
    file_->write(frame, size, timestampNs);
    ++pieceFrames_;
}

void VideoPieces::write(HeldFrame frame, int64_t timestampNs)
{
    const uint64_t timeNs = clock_.next(timestampNs, VideoClock::Clock::now());
    if (limits_.split() && Due(timeNs)) {
        End();
        Begin();
    }
    if (pieceFrames_ == 0)
        pieceStartNs_ = timeNs;
    file_->write(std::move(frame), timestampNs);
    ++pieceFrames_;
}

std::vector<std::string> VideoPieces::Closed(bool wait)
{
    std::vector<std::string> paths;
    while (!closing_.empty()) {
        Closing& piece = closing_.front();
        // Without wait, the loop stops at the first piece still closing, so a later piece that has
        // already closed waits and the paths stay in order.
        if (!wait && piece.path.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            break;
        const std::string path = piece.path.get();  // throws the piece's CommandError
        bytes_ += piece.file->bytes();
        framesClosed_ += piece.file->framesInFile();
        closing_.pop_front();
        if (!path.empty())
            paths.push_back(path);
    }
    return paths;
}

std::vector<std::string> VideoPieces::closed()
{
    return Closed(false);
}

std::vector<std::string> VideoPieces::finish()
{
    std::vector<std::string> paths = Closed(true);
    if (!file_)
        return paths;
    const std::string path = file_->finish();
    bytes_ += file_->bytes();
    framesClosed_ += file_->framesInFile();
    file_.reset();
    if (!path.empty())
        paths.push_back(path);
    return paths;
}

uint64_t VideoPieces::framesInFile() const
{
    // In order: a piece's frames count only once every piece before it holds all of its own.
    uint64_t frames = framesClosed_;
    for (const Closing& piece : closing_) {
        const uint64_t written = piece.file->framesInFile();
        frames += written;
        // A piece short of the frames written into it ends the count: with 100 written and 60 in
        // its file, 60 are added and the pieces after it are not counted.
        if (written < piece.frames)
            return frames;
    }
    return file_ ? frames + file_->framesInFile() : frames;
}

}  // namespace kavelo
