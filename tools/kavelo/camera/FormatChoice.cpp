#include "camera/FormatChoice.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "camera/CameraSession.h"
#include "CameraCatalog.h"
#include "common/CommandError.h"
#include "Names.h"
#include "program/NumberText.h"

namespace kavelo {

namespace {

constexpr const char* kForms = "give a format index or FOURCC:WIDTHxHEIGHT[@FPS], e.g. YUY2:640x480@30 "
                                "(FPS may be 29.97 or 30000/1001)";

// A whole decimal number from 0 to `limit`.
std::optional<long> Number(const std::string& text, long limit)
{
    const NumberText::Whole number = NumberText::ReadWhole(text, 0, limit);
    if (number.verdict != NumberText::Verdict::Number)
        return std::nullopt;
    return number.value;
}

[[noreturn]] void Malformed(const std::string& text)
{
    throw CommandError(kExitUsage, "malformed format \"" + text + "\": " + kForms);
}

std::string Describe(const KvFormat& f)
{
    return Names::ImageFormat(f.format) + ":" + std::to_string(f.width) + "x" + std::to_string(f.height) + "@" +
           std::to_string(f.framerate);
}

std::string SizeText(const KvFrameSize& size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

bool OnSide(uint32_t value, uint32_t min, uint32_t max, uint32_t step)
{
    return value >= min && value <= max && (step <= 1 || (value - min) % step == 0);
}

// The size of an entry of `formats` of the wanted format that stands for its range of sizes, when
// the camera gives that format's sizes as a range (the list holds the range at one size);
// throws CommandError (kExitRefused) naming the range when the wanted size is not on it.
std::optional<std::pair<int, int>> ListedSizeOfRange(const CameraSession& session, const FormatWanted& wanted,
                                                     const std::vector<KvFormat>& formats)
{
    KvFrameSizes sizes;
    if (KvGetFrameSizes(session.camera(), wanted.fourcc, sizes) != 0 || sizes.type == KV_FRAME_SIZE_DISCRETE)
        return std::nullopt;
    const auto listed = std::find_if(formats.begin(), formats.end(),
                                     [&](const KvFormat& f) { return f.format == wanted.fourcc; });
    if (listed == formats.end())
        return std::nullopt;
    if (!OnSide(uint32_t(wanted.width), sizes.min.width, sizes.max.width, sizes.step.width) ||
        !OnSide(uint32_t(wanted.height), sizes.min.height, sizes.max.height, sizes.step.height)) {
        const bool continuous = sizes.type == KV_FRAME_SIZE_CONTINUOUS;
        throw CommandError(kExitRefused, "the camera has no size " + std::to_string(wanted.width) + "x" +
                                             std::to_string(wanted.height) + " of " + Names::ImageFormat(wanted.fourcc) +
                                             ": it takes " + (continuous ? "continuous " : "stepwise ") +
                                             SizeText(sizes.min) + " to " + SizeText(sizes.max) +
                                             (continuous ? std::string() : " step " + SizeText(sizes.step)));
    }
    return std::make_pair(int(listed->width), int(listed->height));
}

}  // namespace

FormatWanted FormatChoice::Parse(const std::string& text)
{
    FormatWanted wanted;
    // An index beyond any list is still an index the camera is asked for (it has no such format);
    // a negative one is no index.
    const NumberText::Whole index = NumberText::ReadWhole(text, 0, std::numeric_limits<int64_t>::max());
    if (index.verdict == NumberText::Verdict::Number) {
        wanted.index = static_cast<size_t>(index.value);
        return wanted;
    }
    if (index.verdict == NumberText::Verdict::Outside && text[0] != '-') {
        wanted.index = SIZE_MAX;
        return wanted;
    }
    const size_t colon = text.find(':');
    const size_t times = text.find('x', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || times == std::string::npos)
        Malformed(text);
    const size_t at = text.find('@', times);
    const auto fourcc = Names::ImageFormatNamed(text.substr(0, colon));
    const auto width = Number(text.substr(colon + 1, times - colon - 1), 65535);
    const auto height = Number(text.substr(times + 1, at == std::string::npos ? std::string::npos : at - times - 1),
                               65535);
    if (!fourcc || !width || !height || *width == 0 || *height == 0)
        Malformed(text);
    wanted.fourcc = *fourcc;
    wanted.width = static_cast<int>(*width);
    wanted.height = static_cast<int>(*height);
    if (at != std::string::npos && (wanted.rate = FrameRateWanted::Parse(text.substr(at + 1))))
        return wanted;
    if (at != std::string::npos) {
        const auto fps = Number(text.substr(at + 1), 100000);
        if (!fps || *fps == 0)
            Malformed(text);
        wanted.fps = static_cast<int>(*fps);
    }
    return wanted;
}

size_t FormatChoice::Choose(const FormatWanted& wanted, const std::string& text, const std::vector<KvFormat>& formats,
                            const std::vector<std::optional<EntryInterval>>& intervals)
{
    if (wanted.index) {
        if (*wanted.index < formats.size())
            return *wanted.index;
    } else {
        for (size_t i = 0; i < formats.size(); ++i) {
            const KvFormat& f = formats[i];
            if (f.format == wanted.fourcc && f.width == wanted.width && f.height == wanted.height &&
                (!wanted.fps || f.framerate == *wanted.fps) &&
                (!wanted.rate || (i < intervals.size() && intervals[i] && wanted.rate->matches(intervals[i]->interval))))
                return i;
        }
    }
    std::string offered;
    for (size_t i = 0; i < formats.size(); ++i)
        offered += (i == 0 ? "" : ", ") + std::to_string(i) + " " + Describe(formats[i]);
    throw CommandError(kExitRefused, "the camera has no format \"" + text + "\"; it offers: " +
                                         (offered.empty() ? std::string("none") : offered));
}

CameraFormat FormatChoice::OfCamera(const CameraSession& session, const std::string& text, bool withInterval)
{
    FormatWanted wanted;
    if (text.empty())
        wanted.index = 0;  // the first format
    else
        wanted = Parse(text);
    // A format by its index is read alone: the driver is asked no further than that entry (a
    // camera of many pixel formats lists thousands). The whole list only names the formats there
    // are, to refuse an index beyond them.
    CameraFormat chosen;
    if (wanted.index && !withInterval && KvGetFormatAt(session.camera(), *wanted.index, chosen.format) == 0) {
        chosen.index = *wanted.index;
        return chosen;
    }
    std::vector<KvFormat> formats;
    if (KvGetFormatList(session.camera(), formats) != 0)
        throw CommandError(kExitFailed, "cannot read the formats of camera " + CameraCatalog::Describe(session.entry()));
    const auto intervals = wanted.rate || withInterval ? FormatIntervals::Of(session.camera(), formats)
                                                       : std::vector<std::optional<EntryInterval>>{};
    // A size on a range the list holds at one size of it: the entry of that size (its rate and
    // interval), captured at the size wanted.
    FormatWanted listed = wanted;
    std::optional<std::pair<int, int>> rangeSize;
    if (!wanted.index && (rangeSize = ListedSizeOfRange(session, wanted, formats))) {
        listed.width = rangeSize->first;
        listed.height = rangeSize->second;
    }
    chosen.index = Choose(listed, text.empty() ? "0" : text, formats, intervals);
    chosen.format = formats[chosen.index];
    if (rangeSize) {
        chosen.format.width = static_cast<uint16_t>(wanted.width);
        chosen.format.height = static_cast<uint16_t>(wanted.height);
    }
    if (chosen.index < intervals.size())
        chosen.interval = intervals[chosen.index];
    return chosen;
}

}  // namespace kavelo
