/*
 * Finds, claims, opens and streams one camera for a kavelosrc, and turns selector and library
 * failures into SrcError with GStreamer resource codes. Open holds a process-wide lock while it
 * chooses the camera, takes the OpenCameras claim of its device node, checks for a writer, opens
 * the camera and reads its formats, size ranges and caps once. The SrcCamera owns the claim, so
 * any throw after it, or the element's end, releases it with the camera. stream can run again: it
 * stops a running stream before setting the new format.
 */
#include "SrcCamera.h"

#include <unistd.h>

#include <mutex>
#include <numeric>
#include <string>

#include "SrcCaps.h"
#include "SrcError.h"
#include "CameraSelector.h"
#include "SelectError.h"

namespace kavelo {

namespace {

GstResourceError CodeOf(const SelectError& error)
{
    // The header describes Unclear as a selector matching several cameras and NoCamera as none
    // matching; every other kind becomes FAILED.
    switch (error.kind()) {
    case SelectError::Kind::Unclear:
        return GST_RESOURCE_ERROR_SETTINGS;
    case SelectError::Kind::NoCamera:
        return GST_RESOURCE_ERROR_NOT_FOUND;
    default:
        return GST_RESOURCE_ERROR_FAILED;
    }
}

// "30", "25/2": the rate of the choice's interval, or the entry's own whole rate.
std::string RateText(const SrcCaps::Choice& choice)
{
    if (!choice.interval)
        return std::to_string(choice.format.framerate);
    // The interval's terms swap into a rate and are reduced: interval 2/50 gives 50/2, and gcd 2
    // turns it into "25"; interval 2/25 stays "25/2".
    uint32_t numerator = choice.interval->denominator, denominator = choice.interval->numerator;
    const uint32_t common = std::gcd(numerator, denominator);
    if (common > 1) {
        numerator /= common;
        denominator /= common;
    }
    return denominator == 1 ? std::to_string(numerator) : std::to_string(numerator) + "/" + std::to_string(denominator);
}

}  // namespace

CameraEntry SrcCamera::Choose(const std::string& selector)
{
    try {
        const std::vector<CameraEntry> cameras = CameraCatalog::Read();
        // No selector: the first camera, as a pipeline without a device names the first one.
        if (selector.empty() && !cameras.empty())
            return cameras.front();
        // An empty selector with no cameras also reaches CameraSelector::Choose.
        return CameraSelector::Choose(cameras, selector);
    } catch (const SelectError& error) {
        throw SrcError(CodeOf(error), error.what());
    }
}

std::unique_ptr<SrcCamera> SrcCamera::Open(const std::string& selector)
{
    // One element of the process at a time finds and opens its camera: the library's rescan makes
    // the camera objects anew, and two elements choosing the same camera at once are told apart
    // by the claim.
    static std::mutex opening;
    std::lock_guard<std::mutex> guard(opening);
    CameraEntry entry = Choose(selector);
    const std::string name = "camera " + CameraCatalog::Describe(entry);
    // The claim is taken by device node before opening, so a second element of this process is
    // refused BUSY without touching the device.
    std::unique_ptr<OpenCameras::Claim> claim = OpenCameras::Take(entry.deviceNode);
    if (!claim)
        throw SrcError(GST_RESOURCE_ERROR_BUSY, name + " is streamed by another kavelosrc of this program already");
    std::string writer;
    // A result of 1 means another program writes the camera, and its name goes into the message.
    if (KvGetCameraWriter(entry.camera, writer) == 1)
        throw SrcError(GST_RESOURCE_ERROR_BUSY, name + " is being written by " + writer + ": try again once it is done");
    // From here the claim lives in camera, so any throw below destroys camera and frees the claim.
    auto camera = std::make_unique<SrcCamera>(Key{}, std::move(entry), std::move(claim));
    if (KvOpen(camera->camera()) != 0) {
        // The reason is read right after KvOpen fails, before any other library call.
        const std::string reason = SrcError::LibraryReason();
        // The writer is asked again because a writer may have started between the check and the
        // open, and that gives the clearer message.
        if (KvGetCameraWriter(camera->camera(), writer) == 1)
            throw SrcError(GST_RESOURCE_ERROR_BUSY, name + " is being written by " + writer + ": try again once it is done");
        throw SrcError(GST_RESOURCE_ERROR_BUSY, name + " cannot be opened: another program may be using it", reason);
    }
    // Made only after a successful open, so the destructor closes through it only a camera that
    // was opened.
    camera->descriptors_ = std::make_shared<FrameDescriptors>(camera->camera());
    // The format entries give the format list with its intervals: the camera's formats are read
    // once.
    std::vector<KvFormatEntry> entries;
    if (KvGetFormatEntries(camera->camera(), entries) != 0 || entries.empty())
        throw SrcError(GST_RESOURCE_ERROR_SETTINGS, name + " lists no capture format", SrcError::LibraryReason());
    camera->formats_ = SrcCaps::FormatsOf(entries);
    // Size ranges are read before the caps, which offer them as width and height ranges.
    camera->ranges_ = SrcCaps::RangesOf(camera->camera(), camera->formats_);
    camera->caps_ = SrcCaps::Of(camera->camera(), entries, camera->ranges_,
                                camera->prefersFirstFormat() ? SrcCaps::Order::Listed : SrcCaps::Order::AsV4l2src);
    // Caps are empty when no pixel format of the camera has GStreamer caps.
    if (gst_caps_is_empty(camera->caps_))
        throw SrcError(GST_RESOURCE_ERROR_SETTINGS, name + " lists no format kavelosrc delivers");
    return camera;
}

SrcCamera::SrcCamera(Key, CameraEntry entry, std::unique_ptr<OpenCameras::Claim> claim)
    : entry_(std::move(entry)), claim_(std::move(claim))
{
}

SrcCamera::~SrcCamera()
{
    // The stream is stopped before the camera is closed, each only if it happened.
    if (streaming_)
        KvStopStreaming(entry_.camera);
    if (descriptors_)
        descriptors_->closeCamera();
    if (caps_ != nullptr)
        gst_caps_unref(caps_);
}

std::string SrcCamera::name() const
{
    return "camera " + CameraCatalog::Describe(entry_);
}

bool SrcCamera::exportsDmaBuf() const
{
    return entry_.makerCamera && entry_.interfaceType == INTERFACE_MIPI_CSI2;
}

bool SrcCamera::present() const
{
    return ::access(entry_.deviceNode.c_str(), F_OK) == 0;
}

void SrcCamera::stream(const SrcCaps::Choice& choice)
{
    // A running stream is stopped first so the format can change, and streaming_ is cleared so a
    // failure below leaves nothing marked as running.
    if (streaming_) {
        KvStopStreaming(entry_.camera);
        streaming_ = false;
    }
    const KvFormat& format = choice.format;
    // With an interval the exact rate is set; without one, KvSetFormat takes the entry's whole
    // framerate.
    const int set = choice.interval ? KvSetFormatInterval(entry_.camera, format, *choice.interval)
                                    : KvSetFormat(entry_.camera, format);
    if (set != 0)
        throw SrcError(GST_RESOURCE_ERROR_SETTINGS, name() + " refused the format " + KvImageFormatName(format.format) +
                                                        " " + std::to_string(format.width) + "x" +
                                                        std::to_string(format.height) + " at " + RateText(choice) +
                                                        " fps",
                       SrcError::LibraryReason());
    const int started = KvStartStreaming(entry_.camera);
    const std::string reason = started != 0 ? SrcError::LibraryReason() : std::string();
    // KV_CAM_OCCUPIED is reported as BUSY; any other nonzero result is FAILED.
    if (started == KV_CAM_OCCUPIED)
        throw SrcError(GST_RESOURCE_ERROR_BUSY,
                       name() + " is in use by another program (its device " + entry_.deviceNode +
                           " is busy): stop that program first",
                       reason);
    if (started != 0)
        throw SrcError(GST_RESOURCE_ERROR_FAILED, name() + " cannot start streaming", reason);
    // Set only after a successful start, so the destructor stops only a stream that runs.
    streaming_ = true;
}

}  // namespace kavelo
