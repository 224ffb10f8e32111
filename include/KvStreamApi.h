// Stream family: capture formats, streaming and frames.
#pragma once

#include "KvExport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KvTypes.h"

class KvCamera;

// The formats of an open camera (size, frame rate, pixel format), one entry per pixel format, frame
// size and frame interval the driver offers, in its order. A pixel format the library has no name
// for is passed through by its fourcc (KvImageFormatName names it); KvSetFormat takes such an
// entry back and streams it where GStreamer has caps for it (raw video, Bayer, H.264 ...). 0 or -1.
KAVELO_API int KvGetFormatList(std::shared_ptr<KvCamera> camera, std::vector<KvFormat>& formats);
// Entry `index` of KvGetFormatList, the driver asked no further than that entry: the whole list
// of a generic camera is one request per pixel format, frame size and interval (thousands on a
// camera of many pixel formats), the first entry a handful. 0; -1 when the list cannot be read (as
// KvGetFormatList) or has no such entry (the number of entries there are is the reason
// KvGetLastError gives, not logged: a caller may ask past the end to learn where it is); `format`
// is then zero-filled.
KAVELO_API int KvGetFormatAt(std::shared_ptr<KvCamera> camera, size_t index, KvFormat& format);
// One frame interval, the time between two frames in seconds as a fraction: 1/30 is 30 frames per
// second, 1001/30000 is 29.97.
struct KvFrameInterval {
    uint32_t numerator = 0;
    uint32_t denominator = 0;
};
// How the driver gives the intervals of a frame size.
enum KV_FRAME_INTERVAL_TYPE {
    KV_FRAME_INTERVAL_DISCRETE = 1,    // a list of intervals: `discrete`
    KV_FRAME_INTERVAL_CONTINUOUS = 2,  // any interval from `min` to `max` (`step` as the driver gives it, often 1/1)
    KV_FRAME_INTERVAL_STEPWISE = 3,    // from `min` to `max` in steps of `step`
};
// The frame intervals of one pixel format and frame size, as the driver gives them. For a
// discrete list `min`, `max` and `step` stay 0/0; for a range `discrete` stays empty. An interval
// is passed on as the driver gives it, a zero numerator or denominator included.
struct KvFrameIntervals {
    KV_FRAME_INTERVAL_TYPE type = KV_FRAME_INTERVAL_DISCRETE;
    std::vector<KvFrameInterval> discrete;
    KvFrameInterval min;
    KvFrameInterval max;
    KvFrameInterval step;
};
// The frame intervals an open camera offers for the image format and frame size of `format` (its
// framerate is not looked at), as fractions: the entries of KvGetFormatList with that format and
// size give the same rates rounded down to whole frames per second. `intervals` is emptied first.
// On a camera whose capture node is a V4L2 video node the intervals come from the driver, in its
// order; when two of the node's pixel formats give the same image format, the first that knows the
// size answers. Where the library does not ask the driver for intervals (the maker's MIPI cameras,
// MIPI cameras whose formats it reads from the sensor's sub-device, and any camera without a V4L2
// capture node) it gives what it knows: one discrete interval
// 1/framerate for each entry of KvGetFormatList with that format and size, in the list's order.
// 0, or -1 with the reason logged: a null or unopened camera, a format or size the camera does not
// have, or a driver error.
KAVELO_API int KvGetFrameIntervals(std::shared_ptr<KvCamera> camera, const KvFormat& format,
                                   KvFrameIntervals& intervals);
// How the driver gives the frame sizes of a pixel format.
enum KV_FRAME_SIZE_TYPE {
    KV_FRAME_SIZE_DISCRETE = 1,    // a list of sizes: `discrete`
    KV_FRAME_SIZE_CONTINUOUS = 2,  // any width and height from `min` to `max`
    KV_FRAME_SIZE_STEPWISE = 3,    // from `min` to `max`, the width in steps of `step.width`, the height of `step.height`
};
struct KvFrameSize {
    uint32_t width = 0;
    uint32_t height = 0;
};
// The frame sizes of one pixel format, as the driver gives them. For a discrete list `min`, `max`
// and `step` stay 0x0; for a range `discrete` stays empty. A continuous range has the step 1x1.
struct KvFrameSizes {
    KV_FRAME_SIZE_TYPE type = KV_FRAME_SIZE_DISCRETE;
    std::vector<KvFrameSize> discrete;
    KvFrameSize min;
    KvFrameSize max;
    KvFrameSize step;
};
// The frame sizes an open camera offers for the image format `format`, as ranges where its driver
// gives ranges. KvGetFormatList lists a range once, at the size the driver answers for the pixel
// format at the size of its format in force (VIDIOC_G_FMT, VIDIOC_TRY_FMT; where that is off the
// range, at the range's largest); KvSetFormat takes any size on the range (a size between
// the steps is refused, the steps named in the log). On a camera whose capture node is a V4L2
// video node the sizes come from the driver (the first of its pixel formats with that image
// format); elsewhere each size of KvGetFormatList with that format, once, in the list's order.
// `sizes` is emptied first. 0, or -1 with the reason logged: a null or unopened camera, a format
// the camera does not have, or a driver error.
KAVELO_API int KvGetFrameSizes(std::shared_ptr<KvCamera> camera, KV_IMAGE_FORMAT format, KvFrameSizes& sizes);
// One row of a camera's formats: a pixel format, a frame size and one frame interval as the
// driver gives it. `format.framerate` is the interval's rate rounded down, as in KvGetFormatList;
// `interval` keeps the fraction (2/25 for 12.5 frames per second).
struct KvFormatEntry {
    KvFormat format;
    KvFrameInterval interval;
};
// The formats of an open camera, one entry per pixel format, frame size and frame interval, in the
// order of KvGetFormatList (entry i has the format, size and rounded rate of KvGetFormatList's
// entry i). `entries` is emptied first. 0, or -1 with the reason logged.
KAVELO_API int KvGetFormatEntries(std::shared_ptr<KvCamera> camera, std::vector<KvFormatEntry>& entries);
// The V4L2 fourcc of an image format: the driver's code of a named format (YUYV for YUY2, BGR3 for
// BGR ...), a passed-through fourcc itself, 0 for KV_IMAGE_FORMAT_NONE.
KAVELO_API uint32_t KvImageFormatFourcc(KV_IMAGE_FORMAT format);
// The name of an image format: "YUY2", "UYVY", "NV12", "MJPG", "BGRA", "BGRX", "BGR", "RGB16" or
// "RGB" for the named ones; for a passed-through fourcc its four characters as v4l2-ctl prints
// them ("GREY", "YU12", "BA81"; trailing spaces dropped, "-BE" after a big-endian one); "NONE" for
// KV_IMAGE_FORMAT_NONE.
KAVELO_API std::string KvImageFormatName(KV_IMAGE_FORMAT format);
// How the driver would deliver one format and size: the values of its VIDIOC_TRY_FMT answer and
// the pixel aspect of VIDIOC_CROPCAP. `field`, `colorspace`, `ycbcrEncoding`, `quantization` and
// `transferFunction` hold the V4L2 enumeration values (V4L2_FIELD_*, V4L2_COLORSPACE_*,
// V4L2_YCBCR_ENC_*, V4L2_QUANTIZATION_*, V4L2_XFER_FUNC_*); `pixelAspect` is the width of a pixel
// over its height (1/1 for square pixels and where the driver gives none).
struct KvFormatDetails {
    uint32_t fourcc = 0;
    uint32_t field = 0;
    uint32_t colorspace = 0;
    uint32_t ycbcrEncoding = 0;
    uint32_t quantization = 0;
    uint32_t transferFunction = 0;
    KvFrameInterval pixelAspect{1, 1};
    uint32_t bytesPerLine = 0;
    uint32_t sizeImage = 0;
};
// The details of `format` (pixel format and size; framerate not looked at) on an open camera,
// asked of its driver without changing the camera's format. A camera without a V4L2 capture node
// answers progressive frames (V4L2_FIELD_NONE), the default colorimetry (0s), square pixels and the
// line and image sizes the library computes. 0, or -1 with the reason logged.
KAVELO_API int KvGetFormatDetails(std::shared_ptr<KvCamera> camera, const KvFormat& format, KvFormatDetails& details);
// Chooses the capture format of an open camera. 0 or -1 (logged; among the refusals, a size
// between the steps of a driver's stepwise sizes, see KvGetFrameSizes).
// The stream asks for the frame interval KvGetFrameIntervals gives for the entry's format and
// size whose rate, rounded down, is the entry's framerate: an entry of 29 fps whose interval is
// 1001/30000 streams at 29.97 fps, one of 12 whose interval is 2/25 at 12.5. Where that list also
// has the whole rate itself (1/12 beside 2/25), or gives a range, the whole rate is asked for.
// On a streaming camera it stops the stream: start it again for frames of the new format.
KAVELO_API int KvSetFormat(std::shared_ptr<KvCamera> camera, KvFormat format);
// As KvSetFormat, streaming at exactly `interval` (format.framerate is not looked at). -1, with the
// reason logged, when the camera does not offer that interval for the format and size.
KAVELO_API int KvSetFormatInterval(std::shared_ptr<KvCamera> camera, KvFormat format, KvFrameInterval interval);
// Starts the stream of the format set. 0; KV_CAM_OCCUPIED when the camera's device is busy
// (another program streams it); -1 otherwise.
KAVELO_API int KvStartStreaming(std::shared_ptr<KvCamera> camera);
// Stops the stream. A fetch waiting on the camera on another thread returns KV_STREAM_STOPPED at
// once; so do KvSetFormat (which stops a running stream), KvClose and KvOpen of the camera. A fetch
// that comes after the stop and before the next start finds no stream (KV_OTHER_ERROR, logged) or
// returns KV_STREAM_STOPPED. 0 or -1.
KAVELO_API int KvStopStreaming(std::shared_ptr<KvCamera> camera);

// Waits up to `timeoutMs` for a frame and copies it into `buffer`, which must hold one whole frame
// of the set format; `*size` receives the byte count. A KV_CAPTURE_RESULT: KV_TIMEOUT when no
// frame came in time, KV_STREAM_STOPPED when a stop, a new format or a close of the camera on
// another thread ended the wait. A fetch may run on one thread while another stops, sets the
// format of, or closes the camera; the camera object must outlive the call (the shared pointer
// passed in keeps it).
KAVELO_API int KvGetImage(std::shared_ptr<KvCamera> camera, uint8_t* buffer, int32_t* size, uint16_t timeoutMs);
// Which instant of a frame its capture time marks, as the driver says in the flags of its buffers.
enum KV_TIMESTAMP_SOURCE {
    KV_TIMESTAMP_SOURCE_UNKNOWN = 0,            // not said: no V4L2 capture node, or its driver does not answer
    KV_TIMESTAMP_SOURCE_END_OF_FRAME = 1,       // the frame's last line came in (most MIPI receivers, vivid)
    KV_TIMESTAMP_SOURCE_START_OF_EXPOSURE = 2,  // the frame's exposure began (UVC cameras)
};

// KvFrameInfo grew (the capture time on CLOCK_MONOTONIC and the plane layout). It lives in
// an inline namespace so that the functions taking it have link names of their own: a program built
// against the older, smaller KvFrameInfo keeps calling the functions that fill only its fields.
inline namespace frameinfo2 {

// What KvGetImageWithInfo and KvGetImageFdWithInfo tell of a frame.
struct KvFrameInfo {
    int32_t size = 0;       // the bytes written into the buffer (of a dma-buf frame: its bytes in the descriptor)
    int64_t sequence = -1;  // the camera's number of the frame; -1 when its capture source gives none
    // The frame's capture time in nanoseconds: the V4L2 buffer's time as the capture source stamps
    // it on the stream's running-time clock, so that the times of two frames differ by the time
    // between their captures; -1 when the source gives none (GStreamer still stamps the first frame
    // of such a source with 0). Each camera's times start near 0 at its own stream's start: to put
    // frames of several cameras side by side, use monotonicNs.
    int64_t timestampNs = -1;
    // The frame's capture time on CLOCK_MONOTONIC in nanoseconds, the clock the kernel stamps V4L2
    // buffers on: comparable across cameras, streams and processes of one boot, and with
    //     struct timespec now; clock_gettime(CLOCK_MONOTONIC, &now);
    //     int64_t nowNs = now.tv_sec * 1000000000LL + now.tv_nsec;   // nowNs - monotonicNs: the frame's age
    // Two cameras' frames with times apart by less than half a frame interval were taken together
    // (as near as their clocks allow: see timestampSource). On a V4L2 capture node it is the
    // driver's stamp as GStreamer's v4l2src carries it onto the library's monotonic pipeline clock
    // (it reads the clock twice; the microseconds between its reads may come on top). A driver that
    // stamps on another clock, or a frame it stamped wrongly, gets the time v4l2src assigns: the
    // frame's arrival less the delay it saw. The vendor capture elements of the Jetson and IPU6
    // boards give the time they stamp on the pipeline clock. -1 when the source stamps nothing (as
    // for timestampNs, GStreamer stamps the first frame of such a source at the stream's start).
    int64_t monotonicNs = -1;
    // Which instant monotonicNs marks: a camera that stamps the start of exposure and one that stamps
    // the end of the frame are a frame's exposure and readout apart for frames taken together. Asked
    // of the capture node's driver once the stream plays (the flags of its buffers): END_OF_FRAME for
    // most MIPI receivers and vivid, START_OF_EXPOSURE for UVC cameras; UNKNOWN where frames do not
    // come from v4l2src on a V4L2 node (the Jetson boards' NVIDIA source, IPU6) or the driver does
    // not say.
    KV_TIMESTAMP_SOURCE timestampSource = KV_TIMESTAMP_SOURCE_UNKNOWN;
    // How a raw frame's planes lie in the memory handed over: 0 planes for a frame packed as its
    // format packs it (every frame KvGetImageWithInfo copies); a dma-buf frame that the capture laid
    // out in a way of its own (padded rows, a GStreamer video meta) gives each plane's offset and row
    // stride in bytes.
    uint32_t planes = 0;
    uint64_t planeOffset[4] = {};
    uint32_t planeStride[4] = {};
};

}  // namespace frameinfo2

// As KvGetImage, into a buffer of `capacity` bytes: a frame that does not fit is refused with
// KV_OTHER_ERROR (its size logged) and nothing is written; a null buffer or info is KV_OTHER_ERROR.
// `*info` receives the frame's size, its sequence number and its capture time. The camera numbers the frames it
// sends one after the other, so a gap between the numbers of two fetched frames counts the frames
// that were lost between them (by the camera, the driver, or a caller too slow to fetch each).
KAVELO_API int KvGetImageWithInfo(std::shared_ptr<KvCamera> camera, uint8_t* buffer, size_t capacity,
                                  KvFrameInfo* info, uint16_t timeoutMs);
// Cameras streamed from a MIPI CSI-2 capture node (the maker's MIPI cameras, and any camera found
// on a capture node of a driver other than UVC): a dma-buf descriptor of the next frame, to hand
// back with KvReleaseImageFd. The frames are the driver's own buffers, exported, wherever its
// node exports them; where it does not (the log says so when the format is set), on Synaptics
// boards, and for USB cameras the answer is KV_OTHER_ERROR. A stop or close ends its wait as for
// KvGetImage (KV_STREAM_STOPPED). The frame's buffer is the caller's while it holds the descriptor:
// the driver does not fill it again until the descriptor is handed back with KvReleaseImageFd, or
// closed by the caller itself (which the next KvGetImageFd notices), or the stream stops (after a
// stop, a new format or a close nothing fills it again: a descriptor still held keeps its frame).
// At most KV_MAX_LENT_IMAGES descriptors of one camera are held at a time: a fetch beyond them is
// refused at once with KV_OTHER_ERROR (logged); hand one back to fetch the next.
KAVELO_API int KvGetImageFd(std::shared_ptr<KvCamera> camera, int* fd, uint16_t timeoutMs);
KAVELO_API int KvReleaseImageFd(std::shared_ptr<KvCamera> camera, int fd);
// As KvGetImageFd; `*info` receives the frame's size, sequence number, both capture times, timestamp
// source and, for padded rows, its plane layout. A null fd or info is KV_OTHER_ERROR (logged), and no
// frame is taken.
KAVELO_API int KvGetImageFdWithInfo(std::shared_ptr<KvCamera> camera, int* fd, KvFrameInfo* info, uint16_t timeoutMs);

// A frame lent without a copy: the capture pipeline's own memory (the buffer the driver filled),
// mapped read-only and kept for the caller until it is handed back with KvReturnImage. The library
// never reuses that memory meanwhile; the frame outlives a stop, a new format, a close of the camera
// and the camera object itself, and stays readable and unchanged until it is returned.
class KvImageLoan;
struct KvLentImage {
    const uint8_t* data = nullptr;  // the frame's first byte; read-only
    size_t size = 0;                // the bytes at `data`: the frame with whatever padding it came with
    KvFormat format;                // the stream's format: pixel format, width, height, rate
    // The frame's numbers and times as KvGetImageWithInfo gives them. `info.size` is `size`.
    // `info.planes` is 0 for a frame packed as its format packs it (each plane's rows back to back,
    // and every compressed frame); a raw frame laid out otherwise (rows padded by the driver, planes
    // apart) gives each plane's offset from `data` and row stride in bytes.
    KvFrameInfo info;
    KvImageLoan* loan = nullptr;  // what holds the frame; null while nothing is lent
};
// How many frames one camera lends at most at one time. A fetch beyond them is refused at once
// with KV_OTHER_ERROR (logged); return a frame to fetch the next. (The capture goes on meanwhile:
// frames held here are frames its driver cannot fill, and it copies or allocates instead.)
constexpr int KV_MAX_LENT_IMAGES = 8;
// Waits up to `timeoutMs` for the next frame, as KvGetImage does, and lends it in `*image` instead of
// copying it. KV_SUCCESS with `*image` filled; otherwise nothing is lent and `*image` is left empty:
// KV_TIMEOUT, KV_STREAM_STOPPED (a stop, a new format or a close ended the wait),
// KV_BUFFER_CORRUPTED (a frame the capture marked corrupted), KV_OTHER_ERROR for a null camera or
// image, an image that still holds a loan (return it first), KV_MAX_LENT_IMAGES frames lent already,
// a camera without a stream, or a frame that cannot be mapped (each logged). Every camera whose
// frames KvGetImage copies lends them.
KAVELO_API int KvLendImage(std::shared_ptr<KvCamera> camera, KvLentImage* image, uint16_t timeoutMs);
// Hands a lent frame back: the library may reuse its memory, `*image` is emptied (data null, size 0,
// loan null). 0; -1 (logged) for a null image or one that holds no loan, a frame returned already
// through this struct among them. A copy of a KvLentImage is no second loan: return each loan once.
// Any thread may return a frame, the camera closed or not.
KAVELO_API int KvReturnImage(KvLentImage* image);
