// The stream family. A camera class without its own version of an operation answers with the
// root's failure result (-1, or KV_OTHER_ERROR for the frame fetches) and touches nothing.
#include "KvStreamApi.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "api/KvCameraChecks.h"
#include "api/KvStreamInternal.h"
#include "camera/KvCamera.h"
#include "foundation/KvLastError.h"
#include "foundation/KvLogger.h"
#include "io/CaptureFormat.h"
#include "io/CaptureInterval.h"
#include "io/FrameStamp.h"
#include "io/KvImageLoan.h"
#include "foundation/KvPublicCall.h"

namespace {

// Whether frames fetched from the camera now are frames of `asked`: KV_SUCCESS, or KV_OTHER_ERROR
// after the difference is logged under `function`. A camera without a stream set answers
// KV_SUCCESS: the fetch itself then says what is missing.
int CheckFetchFormat(const KvCamera& camera, const KvFormat& asked, const char* function)
{
    // StreamFormat is empty when no stream has been set, and the check then lets the fetch decide
    // rather than refusing on its own.
    const std::optional<KvFormat> streamed = camera.StreamFormat();
    if (!streamed)
        return KV_SUCCESS;
    // Both formats pass through CapturedImageFormat before comparing, so two image formats that
    // capture as the same one match; width and height must be equal and framerate is ignored.
    // Example: asked 1920x1080 while streaming 1280x720 is refused.
    if (CapturedImageFormat(asked.format) == CapturedImageFormat(streamed->format) && asked.width == streamed->width &&
        asked.height == streamed->height)
        return KV_SUCCESS;
    // Names are built from the captured formats, the same values compared above, so the log shows
    // what actually differs.
    const std::string askedName = ImageFormatName(CapturedImageFormat(asked.format));
    const std::string streamedName = ImageFormatName(CapturedImageFormat(streamed->format));
    KvLogger::error("[{}][{}] The camera streams {} {}x{}, not the {} {}x{} asked for: set that format first", function,
                    __LINE__, streamedName, streamed->width, streamed->height, askedName, asked.width, asked.height);
    return KV_OTHER_ERROR;
}

// Shared by KvGetImageWithInfo, KvGetImageFdWithInfo and KvLendImage, so the three report the same
// fields from a FrameStamp.
void FillFrameInfo(int32_t size, const FrameStamp& stamp, KvFrameInfo& info)
{
    info.size = size;
    info.sequence = stamp.sequence;
    info.timestampNs = stamp.timestampNs;
    info.monotonicNs = stamp.monotonicNs;
    info.timestampSource = stamp.timestampSource;
    info.planes = stamp.planes;
    // The plane arrays are copied whole from the stamp, so info's arrays must be at least as long
    // as the stamp's.
    std::copy(std::begin(stamp.planeOffset), std::end(stamp.planeOffset), std::begin(info.planeOffset));
    std::copy(std::begin(stamp.planeStride), std::end(stamp.planeStride), std::begin(info.planeStride));
}

}  // namespace

// Unlike the other listing calls, formats is not cleared first, so a null camera leaves the
// caller's vector as it was.
int KvGetFormatList(std::shared_ptr<KvCamera> camera, std::vector<KvFormat>& formats)
{
    KvPublicCall call;
    if (!camera)
        return call.Result(LogInvalidCamera("KvGetFormatList"));
    return call.Result(camera->GetFormatList(formats));
}

int KvGetFormatAt(std::shared_ptr<KvCamera> camera, size_t index, KvFormat& format)
{
    KvPublicCall call;
    // The output is reset before any check, so every failure path hands back an empty KvFormat.
    format = KvFormat{};
    if (!camera)
        return call.Result(LogInvalidCamera("KvGetFormatAt"));
    std::vector<KvFormat> formats;
    // The entries up to the index, as many as there are when the index is the largest there is.
    const size_t count = index == SIZE_MAX ? index : index + 1;
    try {
        // As KvGetFormatList, a list that cannot be read is its failure.
        if (camera->GetFirstFormats(count, formats) != 0)
            return call.Result(-1);
    } catch (const std::exception& e) {
        KvLogger::error("[{}][{}] Failed to read the format list: {}", "KvGetFormatAt", __LINE__, e.what());
        return call.Result(-1);
    }
    // GetFirstFormats may return fewer than count; with 3 listed and index 5 the reason ends "it
    // lists 3".
    if (index >= formats.size()) {
        // An answer rather than a fault (a caller may ask past the end to learn where it is): the
        // reason is kept for KvGetLastError, not logged.
        KvLastError::Heard(true, "The camera has no format at index " + std::to_string(index) + ": it lists " +
                                     std::to_string(formats.size()));
        return call.Result(-1);
    }
    // Only here does format take a value, copied out of the local list.
    format = formats[index];
    return call.Result(0);
}

int KvGetFrameIntervals(std::shared_ptr<KvCamera> camera, const KvFormat& format, KvFrameIntervals& intervals)
{
    KvPublicCall call;
    // intervals, and sizes below, are reset before the camera check so a refusal leaves them
    // empty.
    intervals = KvFrameIntervals{};
    if (!camera)
        return call.Result(LogInvalidCamera("KvGetFrameIntervals"));
    return call.Result(camera->GetFrameIntervals(format, intervals));
}

int KvGetFrameSizes(std::shared_ptr<KvCamera> camera, KV_IMAGE_FORMAT format, KvFrameSizes& sizes)
{
    KvPublicCall call;
    sizes = KvFrameSizes{};
    if (!camera)
        return call.Result(LogInvalidCamera("KvGetFrameSizes"));
    return call.Result(camera->GetFrameSizes(format, sizes));
}

int KvSetFormat(std::shared_ptr<KvCamera> camera, KvFormat format)
{
    KvPublicCall call;
    if (!camera)
        return call.Result(LogInvalidCamera("KvSetFormat"));
    // Setting a format walks driver answers (media graphs, routing tables) that may ask for more
    // than can be had; the application gets a failure, not the exception.
    try {
        return call.Result(camera->SetFormat(format));
    } catch (const std::exception& e) {
        KvLogger::error("[{}][{}] Failed to set the format: {}", "KvSetFormat", __LINE__, e.what());
        return call.Result(-1);
    }
}

int KvStartStreaming(std::shared_ptr<KvCamera> camera)
{
    KvPublicCall call;
    if (!camera)
        return call.Result(LogInvalidCamera("KvStartStreaming"));
    return call.Result(camera->StartStreaming());
}

int KvStopStreaming(std::shared_ptr<KvCamera> camera)
{
    KvPublicCall call;
    if (!camera)
        return call.Result(LogInvalidCamera("KvStopStreaming"));
    return call.Result(camera->StopStreaming());
}

int KvGetImage(std::shared_ptr<KvCamera> camera, uint8_t* buffer, int32_t* size, uint16_t timeoutMs)
{
    KvPublicCall call;
    if (!camera) {
        LogInvalidCamera("KvGetImage");
        return call.Result(KV_OTHER_ERROR);
    }
    return call.Result(camera->GetImage(buffer, size, timeoutMs));
}

// Logs a null camera under KvGetImage, as this is that call for internal callers, and passes
// capacity on so the camera can refuse a frame that does not fit.
int sdkinternal::GetImageInto(std::shared_ptr<KvCamera> camera, uint8_t* buffer, size_t capacity, int32_t* size,
                              uint16_t timeoutMs)
{
    KvPublicCall call;
    if (!camera) {
        LogInvalidCamera("KvGetImage");
        return call.Result(KV_OTHER_ERROR);
    }
    return call.Result(camera->GetImageInto(buffer, capacity, size, timeoutMs));
}

int KvGetImageWithInfo(std::shared_ptr<KvCamera> camera, uint8_t* buffer, size_t capacity, KvFrameInfo* info,
                       uint16_t timeoutMs)
{
    KvPublicCall call;
    if (!camera) {
        LogInvalidCamera("KvGetImageWithInfo");
        return call.Result(KV_OTHER_ERROR);
    }
    // A null info is refused before the camera is asked, so no fetch happens.
    if (!info) {
        KvLogger::error("[{}][{}] No KvFrameInfo to receive the frame's size", "KvGetImageWithInfo", __LINE__);
        return call.Result(KV_OTHER_ERROR);
    }
    int32_t size = 0;
    FrameStamp stamp;
    // size and stamp are filled by the camera; info is written only on success, so a failed fetch
    // leaves the caller's KvFrameInfo as it was.
    const int result = camera->GetImageWithStamp(buffer, capacity, &size, &stamp, timeoutMs);
    if (result == KV_SUCCESS)
        FillFrameInfo(size, stamp, *info);
    return call.Result(result);
}

int sdkinternal::GetImageInto(std::shared_ptr<KvCamera> camera, const KvFormat& asked, const char* function,
                              uint8_t* buffer, size_t capacity, KvFrameInfo* info, uint16_t timeoutMs)
{
    KvPublicCall call;
    if (!camera) {
        LogInvalidCamera(function);
        return call.Result(KV_OTHER_ERROR);
    }
    // The check runs before the fetch, so a mismatch never calls the camera's fetch.
    if (CheckFetchFormat(*camera, asked, function) != KV_SUCCESS)
        return call.Result(KV_OTHER_ERROR);
    // The public call is reused with its own KvPublicCall nested inside this one; a null info is
    // therefore logged under KvGetImageWithInfo, not under function.
    return call.Result(KvGetImageWithInfo(std::move(camera), buffer, capacity, info, timeoutMs));
}

int KvGetImageFd(std::shared_ptr<KvCamera> camera, int* fd, uint16_t timeoutMs)
{
    KvPublicCall call;
    if (!camera) {
        LogInvalidCamera("KvGetImageFd");
        return call.Result(KV_OTHER_ERROR);
    }
    return call.Result(camera->GetImageFd(fd, timeoutMs));
}

int KvGetImageFdWithInfo(std::shared_ptr<KvCamera> camera, int* fd, KvFrameInfo* info, uint16_t timeoutMs)
{
    KvPublicCall call;
    if (!camera) {
        LogInvalidCamera("KvGetImageFdWithInfo");
        return call.Result(KV_OTHER_ERROR);
    }
    // Both outputs are checked before the camera is asked, so a refusal fetches nothing.
    if (!fd || !info) {
        KvLogger::error("[{}][{}] No storage for the descriptor or its KvFrameInfo", "KvGetImageFdWithInfo", __LINE__);
        return call.Result(KV_OTHER_ERROR);
    }
    int32_t size = 0;
    FrameStamp stamp;
    // As in KvGetImageWithInfo, info is written only on success.
    const int result = camera->GetImageFdWithStamp(fd, &size, &stamp, timeoutMs);
    if (result == KV_SUCCESS)
        FillFrameInfo(size, stamp, *info);
    return call.Result(result);
}

int KvReleaseImageFd(std::shared_ptr<KvCamera> camera, int fd)
{
    KvPublicCall call;
    if (!camera)
        return call.Result(LogInvalidCamera("KvReleaseImageFd"));
    return call.Result(camera->ReleaseImageFd(fd));
}

int KvLendImage(std::shared_ptr<KvCamera> camera, KvLentImage* image, uint16_t timeoutMs)
{
    KvPublicCall call;
    static constexpr const char* kFunction = "KvLendImage";
    if (!camera) {
        LogInvalidCamera(kFunction);
        return call.Result(KV_OTHER_ERROR);
    }
    if (!image) {
        KvLogger::error("[{}][{}] No KvLentImage to receive the frame", kFunction, __LINE__);
        return call.Result(KV_OTHER_ERROR);
    }
    // A KvLentImage that still holds a loan is refused rather than overwritten, since clearing it
    // would drop the only pointer to that loan.
    if (image->loan) {
        KvLogger::error("[{}][{}] The KvLentImage holds a frame still: return it first", kFunction, __LINE__);
        return call.Result(KV_OTHER_ERROR);
    }
    *image = KvLentImage{};
    // The loan stays owned by this unique_ptr until the last step, so any early return destroys
    // it.
    std::unique_ptr<KvImageLoan> loan;
    FrameStamp stamp;
    const int result = camera->LendImage(loan, stamp, timeoutMs);
    // A success without a loan is turned into KV_OTHER_ERROR; either way the image stays the
    // zeroed struct from above.
    if (result != KV_SUCCESS || !loan)
        return call.Result(result == KV_SUCCESS ? KV_OTHER_ERROR : result);
    image->data = loan->data();
    image->size = loan->size();
    image->format = loan->format();
    // info.size is an int32_t, so a loan larger than INT32_MAX bytes reports INT32_MAX there while
    // image->size keeps the full size_t.
    FillFrameInfo(static_cast<int32_t>(std::min<size_t>(loan->size(), INT32_MAX)), stamp, image->info);
    // Ownership passes to the caller's struct last, once every field is set; KvReturnImage takes
    // it back.
    image->loan = loan.release();
    return call.Result(KV_SUCCESS);
}

int KvReturnImage(KvLentImage* image)
{
    KvPublicCall call;
    if (!image || !image->loan) {
        KvLogger::error("[{}][{}] No lent frame to return", "KvReturnImage", __LINE__);
        return call.Result(-1);
    }
    // Rewrapping hands the loan to a unique_ptr that destroys it on return; clearing the struct
    // first makes a second KvReturnImage on it fail at the null check.
    std::unique_ptr<KvImageLoan> loan(image->loan);
    *image = KvLentImage{};
    return call.Result(0);
}

int KvGetFormatEntries(std::shared_ptr<KvCamera> camera, std::vector<KvFormatEntry>& entries)
{
    KvPublicCall call;
    // entries is cleared before the camera check, so any refusal hands back an empty list.
    entries.clear();
    if (!camera)
        return call.Result(LogInvalidCamera("KvGetFormatEntries"));
    return call.Result(camera->GetFormatEntries(entries));
}

// Pure look-ups that need no camera, still run inside a KvPublicCall like every public entry.
uint32_t KvImageFormatFourcc(KV_IMAGE_FORMAT format)
{
    KvPublicCall call;
    return FourccOfImageFormat(format);
}

std::string KvImageFormatName(KV_IMAGE_FORMAT format)
{
    KvPublicCall call;
    return ImageFormatName(format);
}

int KvGetFormatDetails(std::shared_ptr<KvCamera> camera, const KvFormat& format, KvFormatDetails& details)
{
    KvPublicCall call;
    details = KvFormatDetails{};
    if (!camera)
        return call.Result(LogInvalidCamera("KvGetFormatDetails"));
    return call.Result(camera->GetFormatDetails(format, details));
}

int KvSetFormatInterval(std::shared_ptr<KvCamera> camera, KvFormat format, KvFrameInterval interval)
{
    KvPublicCall call;
    static constexpr const char* kFunction = "KvSetFormatInterval";
    if (!camera)
        return call.Result(LogInvalidCamera(kFunction));
    KvFrameIntervals offered;
    // A format or size the camera lacks is logged by the look-up; a camera class without formats
    // answers -1 and touches nothing.
    if (camera->GetFrameIntervals(format, offered) != 0)
        return call.Result(-1);
    // The camera's own offered list decides: the interval passed on is the one OfferedInterval
    // returns, not the caller's value.
    const std::optional<KvFrameInterval> chosen = OfferedInterval(offered, interval);
    if (!chosen) {
        KvLogger::error("[{}][{}] The camera does not offer the frame interval {}/{} for {} {}x{}", kFunction,
                        __LINE__, interval.numerator, interval.denominator, ImageFormatName(format.format),
                        format.width, format.height);
        return call.Result(-1);
    }
    // framerate is the whole part of denominator over numerator: 1/30 gives 30, and 1001/30000
    // gives 29 (29.97 truncated).
    format.framerate = static_cast<uint16_t>(chosen->denominator / chosen->numerator);
    // Exceptions from the camera become -1 after logging, as in KvSetFormat.
    try {
        return call.Result(camera->SetFormatInterval(format, *chosen));
    } catch (const std::exception& e) {
        KvLogger::error("[{}][{}] Failed to set the format: {}", kFunction, __LINE__, e.what());
        return call.Result(-1);
    }
}
