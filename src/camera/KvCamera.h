// Root of the camera class tree: the record a camera was made from, and while it is open its
// frame source and its control channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "KvExport.h"
#include "KvStreamApi.h"
#include "KvTypes.h"

struct FrameStamp;

class CameraStreamer;
class CameraControl;

// Visible to the linker for its type information only: the Python module hands cameras to
// Python as this type (the library exports no member of it).
class UniqueFd;

class KAVELO_API KvCamera {
public:
    explicit KvCamera(cameraInfo info);
    // Deleting a camera through the root is safe: every camera class is destroyed as itself.
    virtual ~KvCamera();
    KvCamera(const KvCamera&) = delete;
    KvCamera& operator=(const KvCamera&) = delete;

    // Creates the streamer and the control channel that fit the camera's interface, replacing
    // those of an earlier open. 0, or -1 when either could not be made, or when another process
    // is writing a maker camera (the refusal, naming the writer, is logged). An open maker camera
    // holds a shared hold of its write lock (firmware/KvWriteLock.h) until it is closed, so that
    // no other process writes it meanwhile.
    virtual int Open();
    virtual int GetFormatList(std::vector<KvFormat>& formats);
    // The first `count` entries of GetFormatList (all, when it has fewer). Here: read from the
    // whole list.
    virtual int GetFirstFormats(size_t count, std::vector<KvFormat>& formats);
    // The frame intervals of the image format and frame size of `format`. Here, for a camera whose
    // driver is not asked: one interval 1/framerate per entry of GetFormatList with that format and
    // size; -1 when the list fails (silently: a camera class without a format list), -1 logged when
    // it has none of that format and size.
    virtual int GetFrameIntervals(const KvFormat& format, KvFrameIntervals& intervals);
    // The frame sizes of the image format `format`. Here, for a camera whose driver is not asked:
    // each size of GetFormatList with that format, once; -1 when the list fails (silently), -1
    // logged when it has none of that format.
    virtual int GetFrameSizes(KV_IMAGE_FORMAT format, KvFrameSizes& sizes);
    // The rows of GetFormatList with their frame intervals. Here: 1/framerate each; the list's
    // failure is the answer.
    virtual int GetFormatEntries(std::vector<KvFormatEntry>& entries);
    // How the camera would deliver `format`. Here: -1 (a camera class without a stream).
    virtual int GetFormatDetails(const KvFormat& format, KvFormatDetails& details);
    virtual int GetImage(uint8_t* buffer, int32_t* size, uint16_t timeoutMs);
    // As GetImage, for a buffer of `capacity` bytes: a frame that does not fit is refused with
    // KV_OTHER_ERROR (the reason logged) and nothing is written.
    virtual int GetImageInto(uint8_t* buffer, size_t capacity, int32_t* size, uint16_t timeoutMs);
    // As GetImageInto; `*stamp` receives the frame's sequence number and capture times, each -1 when
    // the source gives none, and its timestamp source.
    virtual int GetImageWithStamp(uint8_t* buffer, size_t capacity, int32_t* size, FrameStamp* stamp,
                                     uint16_t timeoutMs);
    // Lends the next frame instead of copying it (KvLendImage). Here: KV_OTHER_ERROR.
    virtual int LendImage(std::unique_ptr<KvImageLoan>& loan, FrameStamp& stamp, uint16_t timeoutMs);
    virtual int GetImageFd(int* fd, uint16_t timeoutMs);
    // As GetImageFd; `*size` and `*stamp` (each when given) receive the frame's bytes in the
    // descriptor, its numbers, times and plane layout.
    virtual int GetImageFdWithStamp(int* fd, int32_t* size, FrameStamp* stamp, uint16_t timeoutMs);
    virtual int ReleaseImageFd(int fd);
    virtual int SetFormat(KvFormat format);
    // As SetFormat, streaming at exactly `interval`, which the caller has checked the camera
    // offers. Here: -1.
    virtual int SetFormatInterval(KvFormat format, KvFrameInterval interval);
    virtual int StartStreaming();
    virtual int StopStreaming();

    // Ends every fetch waiting on the camera at once (KV_STREAM_STOPPED), lets go of the streamer,
    // drops this camera's share of the control channel and lets go of its hold of the write lock.
    // A fetch still returning from another thread keeps the streamer (and the hold) until it has
    // returned. Always 0.
    int Close();

    // The format set on the open camera while its pipeline stands; none otherwise.
    std::optional<KvFormat> StreamFormat() const;

    const cameraInfo& GetCameraInfo() const { return m_info; }

    // The capture node as the look that found the camera left it open: the next Open works through
    // it instead of opening the node again. Let go by that Open, by Close and with the camera.
    void AdoptVideoNode(std::shared_ptr<UniqueFd> node) { m_foundNode = std::move(node); }

    // The control channel while the camera is open (shared with the objects that work through it).
    std::shared_ptr<CameraControl> GetControl() const { return m_control; }
    // Lets a camera that is never opened (a plain I2C-access object) work through a given channel.
    void SetControl(std::shared_ptr<CameraControl> control) { m_control = std::move(control); }

protected:
    // The streamer while the camera is open. Every use goes through a copy of the pointer, so that
    // a close on another thread never frees the streamer under a call that still runs on it.
    std::shared_ptr<CameraStreamer> Streamer() const;

    cameraInfo m_info;
    std::shared_ptr<CameraControl> m_control;

private:
    // Replaces the streamer (under m_streamerMutex) and ends the fetches of the one it replaces.
    void ReplaceStreamer(std::shared_ptr<CameraStreamer> streamer);

    mutable std::mutex m_streamerMutex;
    std::shared_ptr<CameraStreamer> m_streamer;  // under m_streamerMutex
    std::shared_ptr<void> m_useHold;
    std::shared_ptr<UniqueFd> m_foundNode;
};
