// The camera of one kavelosrc: chosen as `kavelo -c` chooses one (the first camera when no
// selector is given), refused while another program writes it or another kavelosrc of this
// process streams it, opened, and closed when this object goes (the stream stopped first).
#pragma once

#include <gst/gst.h>

#include <memory>
#include <string>
#include <vector>

#include "KaveloSDK.h"
#include "FrameDescriptors.h"
#include "SrcCaps.h"
#include "OpenCameras.h"
#include "CameraCatalog.h"

namespace kavelo {

class SrcCamera {
public:
    // Chooses and opens the camera of `selector`. Throws SrcError naming the camera (or the
    // selector): RESOURCE NOT_FOUND when none is found or matches, SETTINGS when the selector
    // matches several, BUSY when it is written or streamed already or cannot be opened.
    static std::unique_ptr<SrcCamera> Open(const std::string& selector);
    struct Key {
        explicit Key() = default;
    };
    // Made by Open only (Key is its own).
    SrcCamera(Key, CameraEntry entry, std::unique_ptr<OpenCameras::Claim> claim);
    ~SrcCamera();
    SrcCamera(const SrcCamera&) = delete;
    SrcCamera& operator=(const SrcCamera&) = delete;

    const CameraEntry& entry() const { return entry_; }
    const std::shared_ptr<KvCamera>& camera() const { return entry_.camera; }
    // "camera 1 DRO Simulated (/dev/video1)".
    std::string name() const;
    const std::vector<KvFormat>& formats() const { return formats_; }
    // The image formats whose sizes its driver gives as ranges (SrcCaps::RangesOf), read once.
    const SrcCaps::SizeRanges& sizeRanges() const { return ranges_; }
    // The camera's caps (SrcCaps::Of), read once: in the camera's own order for the maker's
    // cameras, in v4l2src's for the others. Transfer none.
    GstCaps* caps() const { return caps_; }
    // Whether it takes its first format when downstream leaves the choice to it (the maker's
    // cameras, whose first format is the one they are made for), rather than v4l2src's choice.
    bool prefersFirstFormat() const { return entry_.makerCamera; }
    // Whether its frames come as dma-buf descriptors (the maker's MIPI cameras).
    bool exportsDmaBuf() const;
    // Where the descriptors of its exported frames go back to (exportsDmaBuf).
    const std::shared_ptr<FrameDescriptors>& descriptors() const { return descriptors_; }
    // Whether its device node is still there (it is gone once the camera is pulled out).
    bool present() const;

    // Sets the format (at the choice's interval, or at the entry's own rate without one) and
    // starts the stream. Throws SrcError naming the camera: SETTINGS for a format refused, BUSY
    // when another program streams the camera, FAILED for any other failure.
    void stream(const SrcCaps::Choice& choice);

private:
    static CameraEntry Choose(const std::string& selector);

    CameraEntry entry_;
    std::unique_ptr<OpenCameras::Claim> claim_;
    std::shared_ptr<FrameDescriptors> descriptors_;  // set once the camera is open
    bool streaming_ = false;
    std::vector<KvFormat> formats_;
    SrcCaps::SizeRanges ranges_;
    GstCaps* caps_ = nullptr;
};

}  // namespace kavelo
