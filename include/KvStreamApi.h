// Stream family: capture formats, streaming and frames.
#pragma once

#include "KvExport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "KvTypes.h"

class KvCamera;

// The formats of an open camera (size, frame rate, pixel format). 0 or -1.
KAVELO_API int KvGetFormatList(std::shared_ptr<KvCamera> camera, std::vector<KvFormat>& formats);
// Chooses the capture format of an open camera. 0 or -1.
// On a streaming camera it stops the stream: start it again for frames of the new format.
KAVELO_API int KvSetFormat(std::shared_ptr<KvCamera> camera, KvFormat format);
KAVELO_API int KvStartStreaming(std::shared_ptr<KvCamera> camera);
KAVELO_API int KvStopStreaming(std::shared_ptr<KvCamera> camera);

// Waits up to `timeoutMs` for a frame and copies it into `buffer`, which must hold one whole frame
// of the set format; `*size` receives the byte count. A KV_CAPTURE_RESULT.
// Not locked: a KvClose of this camera on another thread frees the frame slot a waiting call uses.
KAVELO_API int KvGetImage(std::shared_ptr<KvCamera> camera, uint8_t* buffer, int32_t* size, uint16_t timeoutMs);
// What KvGetImageWithInfo tells of a frame.
struct KvFrameInfo {
    int32_t size = 0;       // the bytes written into the buffer
    int64_t sequence = -1;  // the camera's number of the frame; -1 when its capture source gives none
    // The frame's capture time in nanoseconds: the V4L2 buffer's time as the capture source stamps
    // it on the stream's running-time clock, so that the times of two frames differ by the time
    // between their captures; -1 when the source gives none (GStreamer still stamps the first frame
    // of such a source with 0).
    int64_t timestampNs = -1;
};

// As KvGetImage, into a buffer of `capacity` bytes: a frame that does not fit is refused with
// KV_OTHER_ERROR (its size logged) and nothing is written; a null buffer or info is KV_OTHER_ERROR.
// `*info` receives the frame's size, its sequence number and its capture time. The camera numbers the frames it
// sends one after the other, so a gap between the numbers of two fetched frames counts the frames
// that were lost between them (by the camera, the driver, or a caller too slow to fetch each).
KAVELO_API int KvGetImageWithInfo(std::shared_ptr<KvCamera> camera, uint8_t* buffer, size_t capacity,
                                  KvFrameInfo* info, uint16_t timeoutMs);
// The maker's MIPI cameras: a dma-buf descriptor of the next frame, to hand back with
// KvReleaseImageFd. Other cameras answer KV_OTHER_ERROR.
KAVELO_API int KvGetImageFd(std::shared_ptr<KvCamera> camera, int* fd, uint16_t timeoutMs);
KAVELO_API int KvReleaseImageFd(std::shared_ptr<KvCamera> camera, int fd);
