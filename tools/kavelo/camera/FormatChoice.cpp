#include "camera/FormatChoice.h"

#include <cstdint>
#include <limits>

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
    std::vector<KvFormat> formats;
    if (KvGetFormatList(session.camera(), formats) != 0)
        throw CommandError(kExitFailed, "cannot read the formats of camera " + CameraCatalog::Describe(session.entry()));
    const auto intervals = wanted.rate || withInterval ? FormatIntervals::Of(session.camera(), formats)
                                                       : std::vector<std::optional<EntryInterval>>{};
    CameraFormat chosen;
    chosen.index = Choose(wanted, text.empty() ? "0" : text, formats, intervals);
    chosen.format = formats[chosen.index];
    if (chosen.index < intervals.size())
        chosen.interval = intervals[chosen.index];
    return chosen;
}

}  // namespace kavelo
