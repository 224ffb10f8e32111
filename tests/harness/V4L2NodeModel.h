// A V4L2 video node "/dev/videoN" (character device 81:N) with a sysfs video4linux entry, answering
// like the V4L2 core over a driver with the capability, controls and formats the test gives:
//
//   VIDIOC_QUERYCAP             the capability set by setCapability() (a capture node by default)
//   VIDIOC_QUERYCTRL            by id; V4L2_CTRL_FLAG_NEXT_CTRL gives the next higher id;
//                               unknown id or none left: EINVAL
//   VIDIOC_G_CTRL               unknown id, a 64-bit or compound control: EINVAL; write-only: EACCES
//   VIDIOC_S_CTRL               as G_CTRL; read-only: EACCES; a value outside min..max: ERANGE
//   VIDIOC_ENUM_FMT             the formats of the asked buffer type in order; past the end: EINVAL
//   VIDIOC_ENUM_FRAMESIZES      the format's sizes (discrete), or at index 0 its stepwise or
//                               continuous range (Format::sizeType); unknown format or past the
//                               end: EINVAL
//   VIDIOC_ENUM_FRAMEINTERVALS  the size's intervals (discrete), or at index 0 its stepwise or
//                               continuous range; a format of a size range answers for any size
//                               on it (a whole number of steps from its smallest); unknown
//                               format/size or past the end: EINVAL
//   VIDIOC_TRY_FMT              of the node's buffer type (else EINVAL): the asked pixel format, or
//                               the first of that type when the node lacks it; the asked size
//                               when the format has it, else its nearest (on a size range: each
//                               side held within it, no larger than the format delivers, and
//                               down to a step); the format's field (for
//                               V4L2_FIELD_ANY or any other asked) and colorimetry; bytes per line
//                               and image size as a driver computes them for the pixel format
//                               (Format::bytesPerLine/sizeImage when set). The format in force is
//                               not changed (the model keeps none).
//   VIDIOC_G_FMT                of the node's buffer type (else EINVAL), the pixel format and
//                               size set by setCurrentFormat(); none set: ENOTTY
//   VIDIOC_CROPCAP              the pixel aspect set by setPixelAspect() (1/1 by default) and the
//                               bounds of the first size; setPixelAspect(0, 0): ENODATA, a driver
//                               without cropping
//   VIDIOC_STREAMON, VIDIOC_STREAMOFF
//                               for the node's buffer type (VIDEO_CAPTURE_MPLANE when the device
//                               caps say multi-planar, else VIDEO_CAPTURE; another: EINVAL):
//                               0 (no buffers are modelled), handed to the stream listener: a
//                               board model can follow whether the node streams. The node
//                               streams from a STREAMON to the next STREAMOFF, whoever sent them
//   VIDIOC_QUERYBUF             while the node streams, for buffers 0..kQueryableBuffers-1 of the
//                               node's buffer type (multi-planar: with a planes array of at least
//                               one entry, answered as one plane): the buffer flags set by setBufferFlags() (a UVC
//                               driver's MONOTONIC | TSTAMP_SRC_SOE by default), MMAP memory,
//                               V4L2_FIELD_NONE. Any descriptor of the node may ask, as the V4L2
//                               core lets it. Not streaming (no buffers), another type or an index
//                               past the last: EINVAL; a planes array too short: EINVAL, none: EFAULT
//   VIDIOC_REQBUFS, VIDIOC_EXPBUF
//                               as setBufferQueue() says: not modelled (ENOTTY, the default), or
//                               a queue of MMAP buffers: REQBUFS of the node's buffer type and
//                               MMAP memory allocates that many buffers (at most
//                               kQueryableBuffers; 0 frees them; EBUSY while the node streams;
//                               another type or memory: EINVAL) and answers the capabilities
//                               SUPPORTS_MMAP | SUPPORTS_DMABUF. EXPBUF of an allocated buffer
//                               gives a new descriptor of a memory file in the test's process
//                               (kExportedBytes long) when the queue exports, EINVAL otherwise
//                               (vb2's answer for memory that cannot be exported), and EINVAL
//                               for another type or an index not allocated
//   UVCIOC_CTRL_QUERY           handed to the extension-unit handler. A query code UVC does not
//                               know or a size of 0: EINVAL; no handler: ENOENT (no such unit).
//                               The handler gets the caller's bytes for UVC_SET_CUR and `size`
//                               zero bytes for the GET queries, and returns 0 or an errno; on
//                               success the bytes of a GET query go back to the caller (cut or
//                               zero-padded to `size`).
// Everything else answers ENOTTY.
//
// The same model serves other nodes with V4L2 controls (a sensor sub-device): attach it to any node.
#pragma once

#include "harness/DeviceModel.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kvtest {

class Testbed;

class V4L2NodeModel : public DeviceModel {
public:
    static constexpr unsigned kV4l2Major = 81;

    struct Control {
        std::uint32_t id = 0;
        std::int32_t value = 0;
        std::int32_t min = 0;
        std::int32_t max = 0;
        std::int32_t step = 1;
        std::int32_t def = 0;
        std::uint32_t type = V4L2_CTRL_TYPE_INTEGER;
        std::string name;
        std::uint32_t flags = 0;  // V4L2_CTRL_FLAG_*
    };
    struct Interval {
        std::uint32_t num = 1;
        std::uint32_t den = 30;
    };
    struct Size {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::vector<Interval> intervals;
        // V4L2_FRMIVAL_TYPE_STEPWISE or _CONTINUOUS: `intervals` holds the range's min, max and
        // step, answered at index 0 as one entry.
        std::uint32_t intervalType = V4L2_FRMIVAL_TYPE_DISCRETE;
    };
    struct Format {
        std::uint32_t pixelformat = 0;
        std::string description;
        std::vector<Size> sizes;
        std::uint32_t flags = 0;
        std::uint32_t bufferType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // What VIDIOC_TRY_FMT answers for the format besides its size.
        std::uint32_t field = V4L2_FIELD_NONE;
        std::uint32_t colorspace = V4L2_COLORSPACE_SRGB;
        std::uint32_t ycbcrEncoding = V4L2_YCBCR_ENC_DEFAULT;
        std::uint32_t quantization = V4L2_QUANTIZATION_DEFAULT;
        std::uint32_t transferFunction = V4L2_XFER_FUNC_DEFAULT;
        std::uint32_t bytesPerLine = 0;  // 0: as the driver computes it for the pixel format and width
        std::uint32_t sizeImage = 0;     // 0: as the driver computes it
        // V4L2_FRMSIZE_TYPE_STEPWISE or _CONTINUOUS: the format's sizes are `range`, answered at
        // index 0 as one entry, and `sizes` holds one Size whose intervals every size on the range
        // has (its width and height are not looked at).
        std::uint32_t sizeType = V4L2_FRMSIZE_TYPE_DISCRETE;
        v4l2_frmsize_stepwise range{};
        // The largest size TRY_FMT answers on a range, as a driver whose range reaches beyond what
        // its input delivers (a TV input behind a scaler); 0: the range's largest.
        std::uint32_t deliversWidth = 0;
        std::uint32_t deliversHeight = 0;

        // A format of discrete sizes, each with its intervals.
        static Format Of(std::uint32_t pixelformat, std::vector<Size> sizes);
        // A format whose sizes are `range` (sizeType V4L2_FRMSIZE_TYPE_STEPWISE or _CONTINUOUS),
        // every size on it with the discrete `intervals`.
        static Format Ranged(std::uint32_t pixelformat, std::uint32_t sizeType, v4l2_frmsize_stepwise range,
                             std::vector<Interval> intervals);
    };
    // Returns 0 or an errno; `data` holds the payload in and out.
    using ExtensionUnitHandler = std::function<int(const uvc_xu_control_query& query, std::vector<std::uint8_t>& data)>;

    // A model for "/dev/video<index>".
    explicit V4L2NodeModel(int index = 0);

    // Adds the node's sysfs entry (see records()) and attaches a new model to /dev/video<index>.
    static std::shared_ptr<V4L2NodeModel> install(Testbed& bed, int index, const std::string& card = "kvtest video",
                                                  const std::string& parentSysfsPath = {});

    int index() const { return index_; }
    std::string devnode() const;
    // umockdev records of the node: <parent>/video4linux/video<index> with "name" (the card),
    // "index" and "dev" attributes and a "device" link to the parent. Without a parent the node
    // sits below a platform device /sys/devices/platform/kvtest-video.<index>, which is added too.
    std::string records(const std::string& parentSysfsPath = {}) const;
    // Sysfs directory of the node for that parent, "/sys/.../video4linux/video<index>".
    std::string sysfsPath(const std::string& parentSysfsPath = {}) const;

    // What VIDIOC_QUERYCAP answers. The sysfs "name" keeps the card given to install().
    void setCapability(const std::string& driver, const std::string& card, const std::string& busInfo,
                       std::uint32_t capabilities, std::uint32_t deviceCaps);
    std::string card() const;

    void addControl(const Control& control);
    // Current value; throws std::out_of_range for an unknown id.
    std::int32_t controlValue(std::uint32_t id) const;
    void setControlValue(std::uint32_t id, std::int32_t value);
    // Called with every value a VIDIOC_S_CTRL stored, as a driver acts on it.
    void setControlListener(std::function<void(std::uint32_t id, std::int32_t value)> listener);

    void addFormat(const Format& format);
    void clearFormats();

    // The format VIDIOC_G_FMT answers: the driver's format in force.
    void setCurrentFormat(std::uint32_t pixelformat, std::uint32_t width, std::uint32_t height);

    // What VIDIOC_CROPCAP answers as the pixel aspect (width over height); 0/0: no cropping
    // capabilities (ENODATA).
    void setPixelAspect(std::uint32_t numerator, std::uint32_t denominator);

    void setExtensionUnitHandler(ExtensionUnitHandler handler);
    // Called with true for every VIDIOC_STREAMON, false for every VIDIOC_STREAMOFF (on the worker
    // thread, under the model's lock).
    void setStreamListener(std::function<void(bool streaming)> listener);

    // Number of open() calls the node received (umockdev does not report close()).
    int openCount() const;

    // The buffers VIDIOC_QUERYBUF answers for while the node streams.
    static constexpr std::uint32_t kQueryableBuffers = 4;
    // The flags VIDIOC_QUERYBUF answers (V4L2_BUF_FLAG_TIMESTAMP_* | V4L2_BUF_FLAG_TSTAMP_SRC_*,
    // and any other); V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE by default.
    void setBufferFlags(std::uint32_t flags);
    // Whether a STREAMON came and no STREAMOFF after it.
    bool streaming() const;

    // What VIDIOC_REQBUFS and VIDIOC_EXPBUF find on the node.
    enum class BufferQueue { NotModelled, MmapOnly, Exporting };
    void setBufferQueue(BufferQueue queue);
    static constexpr std::size_t kExportedBytes = 4096;
    // Buffers allocated by the last VIDIOC_REQBUFS, and the descriptors VIDIOC_EXPBUF gave.
    std::uint32_t allocatedBuffers() const;
    int exportedBuffers() const;

    std::string requestName(unsigned long code) const override;

protected:
    void handleIoctl(IoctlCall& call) override;
    void opened(ClientId client) override;

private:
    void queryCapability(IoctlCall& call);
    void queryControl(IoctlCall& call);
    void getControl(IoctlCall& call);
    void setControl(IoctlCall& call);
    void enumFormat(IoctlCall& call);
    void enumFrameSizes(IoctlCall& call);
    void enumFrameIntervals(IoctlCall& call);
    void tryFormat(IoctlCall& call);
    void getFormat(IoctlCall& call);
    void cropCapabilities(IoctlCall& call);
    void extensionUnitQuery(IoctlCall& call);
    void switchStream(IoctlCall& call, bool on);
    void queryBuffer(IoctlCall& call);
    void requestBuffers(IoctlCall& call);
    void exportBuffer(IoctlCall& call);
    // VIDEO_CAPTURE_MPLANE when the device caps say multi-planar, else VIDEO_CAPTURE.
    std::uint32_t captureType() const;

    const Control* findControl(std::uint32_t id) const;
    // The control a G_CTRL/S_CTRL may use, or throws DeviceError.
    Control& plainControl(std::uint32_t id);
    const Format* findFormat(std::uint32_t pixelformat) const;
    const Size* findSize(const Format& format, std::uint32_t width, std::uint32_t height) const;

    const int index_;
    std::string driver_ = "kvtest";
    std::string card_ = "kvtest video";
    std::string busInfo_;
    std::uint32_t capabilities_;
    std::uint32_t deviceCaps_;
    std::map<std::uint32_t, Control> controls_;
    std::function<void(std::uint32_t, std::int32_t)> controlListener_;
    std::vector<Format> formats_;
    v4l2_fract pixelAspect_{1, 1};
    v4l2_pix_format current_{};  // pixelformat 0: none set
    ExtensionUnitHandler extensionUnit_;
    std::function<void(bool)> streamListener_;
    bool streaming_ = false;
    std::uint32_t bufferFlags_ = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
    int opens_ = 0;
    BufferQueue bufferQueue_ = BufferQueue::NotModelled;
    std::uint32_t allocated_ = 0;
    int exported_ = 0;
};

}  // namespace kvtest
