#include "camera/KvCamera.h"

#include <utility>

#include "firmware/KvWriteLock.h"
#include "foundation/KvLogger.h"
#include "io/CameraControl.h"
#include "io/CameraStreamer.h"
#include "io/FormatListIntervals.h"
#include "io/MIPICameraControl.h"
#include "io/MIPICameraStreamer.h"
#include "io/UVCCameraControlLinux.h"
#include "io/UVCCameraStreamerLinux.h"

namespace {

std::unique_ptr<CameraStreamer> MakeStreamer(const cameraInfo& info, const VideoNodeHandle& node)
{
    if (info.interfaceType == INTERFACE_MIPI_CSI2)
        return std::make_unique<MIPICameraStreamer>(info, IPUCameraMap::kSensorDescription, node);
    return std::make_unique<UVCCameraStreamerLinux>(info, node);
}

// The streamer, shared; it keeps `hold` (the camera's hold of its write lock) until it goes, so
// that its nodes are closed before the hold is let go, also when a fetch on another thread is
// the last to let go of it.
std::shared_ptr<CameraStreamer> HoldingStreamer(std::unique_ptr<CameraStreamer> streamer, std::shared_ptr<void> hold)
{
    return std::shared_ptr<CameraStreamer>(streamer.release(), [hold = std::move(hold)](CameraStreamer* released) {
        std::unique_ptr<CameraStreamer> owned(released);
    });
}

std::shared_ptr<CameraControl> MakeControl(const cameraInfo& info, const VideoNodeHandle& node)
{
    if (info.interfaceType == INTERFACE_MIPI_CSI2)
        return std::make_shared<MIPICameraControl>(info, node);
    return std::make_shared<UVCCameraControlLinux>(info, node);
}

}  // namespace

KvCamera::KvCamera(cameraInfo info) : m_info(std::move(info)) {}

KvCamera::~KvCamera()
{
    // The nodes close before the hold goes: no writer comes while they are open.
    Close();
}

int KvCamera::Open()
{
    KvWriteLockRefusal refusal;
    std::shared_ptr<void> hold = KvWriteLock::ForCameraUse(m_info, refusal);
    if (!hold) {
        KvLogger::error("[{}][{}] Camera {} ({}) is being written by {}: try again when it ends", "Open", __LINE__,
                        m_info.productName, m_info.videoNode, refusal.holder);
        return -1;
    }
    // The streamer and the control channel share one open video node: the one discovery left
    // open, else one opened now. Each new object is made before the one it replaces is let go.
    const VideoNodeHandle node = OpenVideoNodeHandle(std::move(m_foundNode), m_info.videoNode);
    m_foundNode.reset();
    std::unique_ptr<CameraStreamer> made = MakeStreamer(m_info, node);
    const bool streamerMade = made != nullptr;
    ReplaceStreamer(streamerMade ? HoldingStreamer(std::move(made), hold) : nullptr);
    m_control = MakeControl(m_info, node);

    if (!streamerMade) {
        KvLogger::error("[{}][{}] Failed to create streamer", "Open", __LINE__);
        return -1;
    }
    if (!m_control) {
        KvLogger::error("[{}][{}] Failed to create control", "Open", __LINE__);
        return -1;
    }
    // Kept only by a camera that opened: a failed open holds no writer off.
    m_useHold = std::move(hold);
    return 0;
}

int KvCamera::GetFormatList(std::vector<KvFormat>&) { return -1; }
int KvCamera::GetFrameIntervals(const KvFormat& format, KvFrameIntervals& intervals)
{
    intervals = KvFrameIntervals{};
    std::vector<KvFormat> formats;
    // A camera without a format list has no intervals either; the list's failure is the answer.
    if (GetFormatList(formats) != 0)
        return -1;
    return FrameIntervalsOfFormatList(formats, format, intervals);
}

int KvCamera::GetFrameSizes(KV_IMAGE_FORMAT format, KvFrameSizes& sizes)
{
    sizes = KvFrameSizes{};
    std::vector<KvFormat> formats;
    if (GetFormatList(formats) != 0)
        return -1;
    return FrameSizesOfFormatList(formats, format, sizes, "GetFrameSizes");
}

int KvCamera::GetFirstFormats(size_t count, std::vector<KvFormat>& formats)
{
    const int result = GetFormatList(formats);
    if (formats.size() > count)
        formats.resize(count);
    return result;
}

int KvCamera::GetFormatEntries(std::vector<KvFormatEntry>& entries)
{
    std::vector<KvFormat> formats;
    const int result = GetFormatList(formats);
    entries = EntriesOfFormatList(formats);
    return result;
}

int KvCamera::GetFormatDetails(const KvFormat&, KvFormatDetails& details)
{
    details = KvFormatDetails{};
    return -1;
}

int KvCamera::SetFormatInterval(KvFormat, KvFrameInterval) { return -1; }
int KvCamera::GetImage(uint8_t*, int32_t*, uint16_t) { return KV_OTHER_ERROR; }
int KvCamera::GetImageInto(uint8_t*, size_t, int32_t*, uint16_t) { return KV_OTHER_ERROR; }
int KvCamera::GetImageWithStamp(uint8_t*, size_t, int32_t*, FrameStamp*, uint16_t) { return KV_OTHER_ERROR; }
int KvCamera::LendImage(std::unique_ptr<KvImageLoan>&, FrameStamp&, uint16_t) { return KV_OTHER_ERROR; }
int KvCamera::GetImageFd(int*, uint16_t) { return KV_OTHER_ERROR; }
int KvCamera::GetImageFdWithStamp(int* fd, int32_t*, FrameStamp*, uint16_t timeoutMs)
{
    return GetImageFd(fd, timeoutMs);
}
int KvCamera::ReleaseImageFd(int) { return -1; }
int KvCamera::SetFormat(KvFormat) { return -1; }
int KvCamera::StartStreaming() { return -1; }
int KvCamera::StopStreaming() { return -1; }

int KvCamera::Close()
{
    ReplaceStreamer(nullptr);
    m_control.reset();
    m_useHold.reset();
    m_foundNode.reset();
    return 0;
}

std::shared_ptr<CameraStreamer> KvCamera::Streamer() const
{
    std::lock_guard<std::mutex> lock(m_streamerMutex);
    return m_streamer;
}

void KvCamera::ReplaceStreamer(std::shared_ptr<CameraStreamer> streamer)
{
    {
        std::lock_guard<std::mutex> lock(m_streamerMutex);
        m_streamer.swap(streamer);
    }
    // `streamer` is now the one replaced: its waiting fetches end before it is let go.
    if (streamer)
        streamer->CancelFetches();
}

std::optional<KvFormat> KvCamera::StreamFormat() const
{
    const std::shared_ptr<CameraStreamer> streamer = Streamer();
    return streamer ? streamer->StreamFormat() : std::nullopt;
}
