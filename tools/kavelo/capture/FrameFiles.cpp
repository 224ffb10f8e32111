/*
 * Turns an -o pattern into a destination kind and writes each captured frame there. chooseCodec()
 * may hand video kinds to a VideoPieces. adapt() must run before write(), since it stores the
 * format and size that encoding needs; it may fall back to raw and start an EncoderPool for
 * per-frame pictures. Each write() goes to the video, the pool or WriteOne() on the calling
 * thread. report() passes on finished paths and finish() closes the single stream file, while
 * bytes_ counts only frames written whole.
 */
#include "capture/FrameFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/CommandError.h"
#include "capture/FrameInProgress.h"
#include "KaveloSDK.h"
#include "output/OutputPath.h"
#include "Names.h"
#include "capture/PictureFile.h"
#include "capture/VideoOptions.h"
#include "capture/VideoPieces.h"

namespace kavelo {

namespace {

// The extension begins at the last dot of the last path name, dot included, so "a.d/frame" has
// none; lowercasing lets ".PNG" match.
std::string LowerExtension(const std::string& pattern)
{
    const size_t slash = pattern.rfind('/');
    const size_t dot = pattern.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string extension = pattern.substr(dot);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// An empty pattern means no output and "-" means standard output; an unknown or missing extension,
// such as "cap.bin", is written raw.
FrameFiles::Kind KindOf(const std::string& pattern)
{
    if (pattern.empty())
        return FrameFiles::Kind::kNone;
    if (pattern == "-")
        return FrameFiles::Kind::kStdout;
    const std::string extension = LowerExtension(pattern);
    if (extension == ".ppm")
        return FrameFiles::Kind::kPpm;
    if (extension == ".png")
        return FrameFiles::Kind::kPng;
    if (extension == ".jpg" || extension == ".jpeg")
        return FrameFiles::Kind::kJpg;
    if (extension == ".mkv")
        return FrameFiles::Kind::kMkv;
    if (extension == ".mp4")
        return FrameFiles::Kind::kMp4;
    return FrameFiles::Kind::kRaw;
}

// The pattern with its extension (after the last dot of the last name) replaced by ".raw".
std::string RawPattern(const std::string& pattern)
{
    const size_t slash = pattern.rfind('/');
    const size_t dot = pattern.rfind('.');
    // A dot that lies only in a directory name gets ".raw" appended, as "a.b/f" gives "a.b/f.raw";
    // otherwise the extension is replaced, as "f-#.png" gives "f-#.raw".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return pattern + ".raw";
    return pattern.substr(0, dot) + ".raw";
}

}  // namespace

FrameFiles::FrameFiles(const std::string& pattern, int answerFd, int pngLevel)
    : pattern_(pattern), kind_(KindOf(pattern)), answerFd_(answerFd), pngLevel_(pngLevel)
{
    // Only picture and raw kinds become one file per frame through '#'; a video pattern keeps its
    // '#' for VideoPieces.
    perFrame_ = kind_ != Kind::kStdout && kind_ != Kind::kMkv && kind_ != Kind::kMp4 &&
                pattern.find('#') != std::string::npos;
}

FrameFiles::~FrameFiles()
{
    // Only the single stream file stays open between frames; per-frame files are closed in
    // WriteOwnFile.
    if (streamFd_ >= 0)
        ::close(streamFd_);
}

std::string FrameFiles::KindName(Kind kind)
{
    switch (kind) {
    case Kind::kNone: return "none";
    case Kind::kStdout: return "stdout";
    case Kind::kRaw: return "raw";
    case Kind::kPpm: return "ppm";
    case Kind::kPng: return "png";
    case Kind::kJpg: return "jpg";
    case Kind::kMkv: return "mkv";
    case Kind::kMp4: return "mp4";
    }
    // Reached only for a value outside the enumerators.
    return "raw";
}

void FrameFiles::chooseCodec(const std::string& codec, const H264Chain::Settings& settings,
                             const std::string& container, const std::optional<double>& segmentSeconds,
                             const std::optional<uint64_t>& maxBytes)
{
    if (!container.empty() && kind_ != Kind::kStdout)
        throw CommandError(kExitUsage, "--container goes with -o -: a file's extension picks its container");
    // "-" alone carries raw frames; with --codec or --container it becomes a video stream.
    const bool stream = kind_ == Kind::kStdout && (!codec.empty() || !container.empty());
    const bool video = kind_ == Kind::kMkv || kind_ == Kind::kMp4 || stream;
    if (!codec.empty() && !video)
        throw CommandError(kExitUsage, "--codec goes with a video file: -o NAME.mkv, -o NAME.mp4 or -o - (a stream)");
    // When both limits are given, the message names --segment.
    const char* const limit = segmentSeconds ? "--segment" : "--max-size";
    if ((segmentSeconds || maxBytes) && stream)
        throw CommandError(kExitUsage, std::string(limit) +
                                           " splits a video file, never a stream on standard output: "
                                           "-o NAME-#.mkv or -o NAME-#.mp4");
    if ((segmentSeconds || maxBytes) && !video)
        throw CommandError(kExitUsage,
                           std::string(limit) + " splits a video file: -o NAME-#.mkv or -o NAME-#.mp4");
    VideoOptions::CheckEncoderSettings(settings, codec == "h264",
                                       video ? "the frames go into the video as delivered" : "no frame is encoded");
    if (!video)
        return;
    // A stream is Matroska unless "ts" is asked for; any other --container value leaves it so.
    VideoContainer chosen = kind_ == Kind::kMp4 ? VideoContainer::kMp4 : VideoContainer::kMkv;
    if (stream && container == "ts")
        chosen = VideoContainer::kTs;
    video_ = std::make_unique<VideoPieces>(pattern_, chosen, codec == "h264" ? VideoCodec::kH264 : VideoCodec::kCopy,
                                           VideoPieces::Limits{segmentSeconds, maxBytes}, settings, answerFd_);
}

void FrameFiles::keepEvery(uint64_t every)
{
    if (video_)
        video_->keepEvery(every);
}

std::string FrameFiles::adapt(KV_IMAGE_FORMAT format, int width, int height, bool oneFrame, int framerate)
{
    // Stored before the video branch, so that Encodes() and Encode() see the current format.
    format_ = format;
    width_ = width;
    height_ = height;
    if (video_) {
        video_->adapt(format, width, height, framerate);
        return "";
    }
    std::string note;
    const bool picture = kind_ == Kind::kPpm || kind_ == Kind::kPng;
    const bool jpegFromRaw = kind_ == Kind::kJpg && format != KV_IMAGE_FORMAT_MJPG;
    // A picture kind with no converter for the format falls back to raw under RawPattern's name,
    // and the note is returned to the caller.
    if ((picture && !Picture::Converts(format)) || (jpegFromRaw && !JpegPicture::Converts(format))) {
        const std::string raw = RawPattern(pattern_);
        note = Names::ImageFormat(format) + " frames have no conversion to " + KindName(kind_) + ": saved raw as " +
               raw;
        pattern_ = raw;
        kind_ = Kind::kRaw;
    }
    // Without '#', picture kinds would stack every frame into one file, so this is allowed only
    // for a single frame; raw may concatenate.
    if (!perFrame_ && !oneFrame && (kind_ == Kind::kPpm || kind_ == Kind::kPng || kind_ == Kind::kJpg))
        throw CommandError(kExitUsage, "a " + KindName(kind_) + " file holds one frame: put # in \"" + pattern_ +
                                           "\" for one file per frame, or use .raw");
    // Raw per-frame files and MJPG saved as .jpg are written on the calling thread; only encoding
    // kinds get workers.
    if (perFrame_ && Encodes())
        StartPool();
    return note;
}

bool FrameFiles::Encodes() const
{
    // MJPG frames are JPEG already, so .jpg takes them as they come.
    return kind_ == Kind::kPpm || kind_ == Kind::kPng || (kind_ == Kind::kJpg && format_ != KV_IMAGE_FORMAT_MJPG);
}

std::string FrameFiles::PathFor(uint64_t number) const
{
    return VideoPieces::Numbered(pattern_, number);
}

int FrameFiles::Open(const std::string& path)
{
    const int fd = OutputPath::Open(path, answerFd_);
    if (fd < 0)
        throw CommandError(kExitFailed, "cannot write " + path + ": " + std::strerror(errno));
    return fd;
}

void FrameFiles::WriteTo(int fd, const std::string& path, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    // write() may take fewer bytes than asked, so this loops until all are out.
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write that returns 0 with bytes still left is reported as EIO.
            const int error = written < 0 ? errno : EIO;
            // A broken pipe on standard output carries an empty message, which WriteFrame rethrows
            // unchanged.
            if (kind_ == Kind::kStdout && error == EPIPE)
                throw CommandError(kExitAnswerClosed, "");
            throw CommandError(kExitFailed, "cannot write " + path + ": " + std::strerror(error));
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

void FrameFiles::Encode(const uint8_t* frame, size_t size, Scratch& scratch)
{
    if (!Encodes()) {
        // Kinds that are not encoded are copied, so that callers always read scratch.encoded.
        scratch.encoded.assign(reinterpret_cast<const char*>(frame), size);
        return;
    }
    // Built first, since both the JPEG and the picture path report a frame that is too short.
    const std::string shorter = "a frame of " + std::to_string(size) + " bytes is shorter than a " +
                                Names::ImageFormat(format_) + " picture of " + std::to_string(width_) + "x" +
                                std::to_string(height_);
    if (kind_ == Kind::kJpg) {
        if (!scratch.jpeg.encode(format_, width_, height_, frame, size, quality_, scratch.encoded))
            throw CommandError(kExitFailed, scratch.jpeg.error() == "the frame is shorter than a picture"
                                                ? shorter
                                                : "cannot encode a JPEG picture: " + scratch.jpeg.error());
        return;
    }
    if (!Picture::FromFrame(format_, width_, height_, frame, size, scratch.picture))
        throw CommandError(kExitFailed, shorter);
    if (kind_ == Kind::kPpm)
        PictureFile::Ppm(scratch.picture, scratch.encoded);
    else if (!PictureFile::Png(scratch.picture, pngLevel_, scratch.encoded))
        throw CommandError(kExitFailed, "cannot encode a PNG picture (out of memory)");
}

off_t FrameFiles::AnswerOffset() const
{
    struct stat status {};
    if (::fstat(answerFd_, &status) != 0 || !S_ISREG(status.st_mode))
        return -1;  // a pipe or a terminal: what went out cannot be taken back
    return ::lseek(answerFd_, 0, SEEK_CUR);
}

std::string FrameFiles::TakeBack(int fd, const std::string& path, off_t keep) const
{
    // A keep of 0 on a named file means this frame was its only content, so the file is removed
    // rather than left empty.
    if (keep == 0 && kind_ != Kind::kStdout) {
        ::unlink(path.c_str());
        return "; the cut file is removed";
    }
    // Otherwise the file is cut back to the whole frames before; -1, from a pipe, or a failed
    // ftruncate leaves the partial frame.
    if (keep >= 0 && ::ftruncate(fd, keep) == 0)
        return "; it ends with its last whole frame";
    return "; its last frame is cut";
}

void FrameFiles::WriteFrame(int fd, const std::string& path, const void* data, size_t size, off_t keep)
{
    FrameInProgress::Begin(kind_ == Kind::kStdout ? std::string() : path, fd, keep);
    try {
        WriteTo(fd, path, data, size);
    } catch (const CommandError& error) {
        FrameInProgress::End();
        const std::string message = error.what();
        // An empty message means standard output's reader is gone; no take-back text is added.
        if (message.empty())
            throw;  // the reader went away: nothing to say
        throw CommandError(error.exitStatus(), message + TakeBack(fd, path, keep));
    }
    FrameInProgress::End();
    bytes_ += size;  // whole frames only
}

uint64_t FrameFiles::framesDone() const
{
    // A video counts its own frames; the other kinds count done_ here or in report().
    return video_ ? video_->framesInFile() : done_;
}

std::string FrameFiles::write(const uint8_t* frame, size_t size, uint64_t number, int64_t timestampNs)
{
    if (video_) {
        video_->write(frame, size, timestampNs);
        return "";
    }
    if (pool_) {
        // The return value is ignored because the pool counts its own drops.
        pool_->submit(frame, size, number);  // a frame the queue has no room for is counted there
        return "";
    }
    // Only frames written on this thread are counted here; pooled ones are counted as report()
    // hands out their paths.
    std::string path = WriteOne(frame, size, number);
    ++done_;
    return path;
}

std::string FrameFiles::write(HeldFrame frame, uint64_t number, int64_t timestampNs)
{
    if (video_) {
        video_->write(std::move(frame), timestampNs);
        return "";
    }
    if (pool_) {
        pool_->submit(std::move(frame), number);
        return "";
    }
    std::string path = WriteOne(frame.data(), frame.size(), number);
    ++done_;
    return path;
}

std::string FrameFiles::WriteOne(const uint8_t* frame, size_t size, uint64_t number)
{
    switch (kind_) {
    case Kind::kNone:
        return "";
    case Kind::kStdout:
        // The offset is taken before each frame, so a cut write can truncate back to it.
        WriteFrame(answerFd_, "standard output", frame, size, AnswerOffset());
        return "";
    default:
        break;
    }
    if (!perFrame_) {
        // The stream file is opened with the first frame.
        if (streamFd_ < 0)
            streamFd_ = Open(pattern_);
        if (kind_ == Kind::kRaw)
            WriteFrame(streamFd_, pattern_, frame, size, streamBytes_);
        else {
            Encode(frame, size, scratch_);
            WriteFrame(streamFd_, pattern_, scratch_.encoded.data(), scratch_.encoded.size(), streamBytes_);
        }
        // The next frame's keep offset follows bytes_, which works because a single-file kind
        // writes to no other file.
        streamBytes_ = static_cast<off_t>(bytes_);
        return "";
    }
    return WriteOwnFile(frame, size, number, scratch_);
}

std::string FrameFiles::WriteOwnFile(const uint8_t* frame, size_t size, uint64_t number, Scratch& scratch)
{
    const std::string path = PathFor(number);
    const uint8_t* data = frame;
    size_t length = size;
    if (Encodes()) {
        Encode(frame, size, scratch);
        data = reinterpret_cast<const uint8_t*>(scratch.encoded.data());
        length = scratch.encoded.size();
    }
    const int fd = Open(path);
    try {
        // A keep of 0 means a failed write removes this frame's own file.
        WriteFrame(fd, path, data, length, 0);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // close() can report a deferred write error; the frame's bytes were already counted, so they
    // are taken back out and the file is removed.
    if (::close(fd) != 0) {
        const int error = errno;
        bytes_ -= length;
        ::unlink(path.c_str());
        throw CommandError(kExitFailed, "cannot write " + path + ": " + std::strerror(error) +
                                            "; the cut file is removed");
    }
    return path;
}

std::string FrameFiles::encodeWith(unsigned jobs, int quality)
{
    quality_ = quality;
    const unsigned cores = EncoderPool::Cores();
    // A jobs value of 0 means every core, and more than the cores is capped: 16 on 8 cores gives 8
    // workers and a note, while 4 stays 4.
    jobs_ = jobs == 0 ? cores : std::min(jobs, cores);
    if (jobs <= cores)
        return "";
    return "--jobs " + std::to_string(jobs) + " is more than the machine's " + std::to_string(cores) +
           " cores: pictures are encoded by " + std::to_string(cores) + " workers";
}

void FrameFiles::StartPool()
{
    // jobs_ is 0 when encodeWith() was never called.
    const unsigned workers = jobs_ == 0 ? EncoderPool::Cores() : jobs_;
    // Each worker has its own Scratch, indexed by its worker number, so no two workers share
    // encode buffers.
    for (unsigned i = 0; i < workers; ++i)
        workerScratch_.push_back(std::make_unique<Scratch>());
    pool_ = std::make_unique<EncoderPool>(
        workers, [this](const EncoderPool::Frame& frame, uint64_t number, size_t worker) {
            return WriteOwnFile(frame.data(), frame.size(), number, *workerScratch_[worker]);
        });
}

void FrameFiles::report(bool wait, const std::function<void(const std::string&)>& wrote)
{
    // With wait, a video reports nothing here; its paths come from finish(). The pool exists only
    // when there is no video.
    if (video_ && !wait) {
        for (const std::string& path : video_->closed())
            wrote(path);
        return;
    }
    if (!pool_)
        return;
    // A worker's error waits behind the files finished before its frame: asked again, it comes.
    try {
        // Example: turns 0 and 1 are written and turn 2 failed. The first call returns two paths
        // and the next collect() throws.
        for (std::vector<std::string> paths = wait ? pool_->drain() : pool_->collect(); !paths.empty();
             paths = pool_->collect()) {
            for (const std::string& path : paths) {
                ++done_;
                wrote(path);
            }
        }
    } catch (const CommandError& error) {
        // The first error is held while HandTheRest still passes the files that were finished to
        // `wrote`, and is thrown after them.
        const CommandError failure = error;
        HandTheRest(wrote);
        throw failure;
    }
}

void FrameFiles::HandTheRest(const std::function<void(const std::string&)>& wrote)
{
    // Each call takes one worker's error out or hands files: it ends.
    for (;;) {
        std::vector<std::string> paths;
        try {
            paths = pool_->drain();
        } catch (const CommandError&) {
            continue;  // another worker found the disk full too: its file is removed
        }
        // After drain() every turn has its result, so an empty answer means all have been taken.
        if (paths.empty())
            return;
        for (const std::string& path : paths) {
            ++done_;
            wrote(path);
        }
    }
}

std::optional<std::string> FrameFiles::destination(uint64_t number) const
{
    if (kind_ == Kind::kNone)
        return std::nullopt;
    if (kind_ == Kind::kStdout)
        return std::string("-");
    if (video_)
        return video_->current();
    // Per-frame kinds name the file from the number through VideoPieces::Numbered; single-file
    // kinds always name the pattern.
    return perFrame_ ? PathFor(number) : pattern_;
}

std::vector<std::string> FrameFiles::finish()
{
    if (video_) {
        std::vector<std::string> paths = video_->finish();
        // Video frames never pass through WriteFrame, so the byte count comes from the video.
        bytes_ = video_->bytes();
        return paths;
    }
    if (streamFd_ < 0)
        return {};
    const int fd = streamFd_;
    // Cleared before close(), so the destructor never closes the descriptor a second time, even
    // when close() fails.
    streamFd_ = -1;
    if (::close(fd) != 0)
        throw CommandError(kExitFailed, "cannot write " + pattern_ + ": " + std::strerror(errno));
    return {pattern_};
}

}  // namespace kavelo
