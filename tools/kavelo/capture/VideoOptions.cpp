/*
 * Registers on a CLI11 command the video options that capture and stream share, and checks their
 * values once parsed. --codec is limited to copy or h264. --bitrate and --key-every are bounded
 * through NumberText::Bound, and a validator checks --preset against H264Chain::Presets, with the
 * choices listed in its description. CheckEncoderSettings and CheckFormatCount take the parsed
 * values and throw kExitUsage errors; FormatFor then picks each camera's --format text.
 */
#include "capture/VideoOptions.h"

#include <algorithm>

#include "common/CommandError.h"
#include "program/NumberText.h"

namespace kavelo {

CLI::Option* VideoOptions::AddCodec(CLI::App& command, std::string& codec)
{
    return command
        .add_option("--codec", codec,
                    "How the frames become video: copy (MJPG as delivered, other formats raw) or h264 (encoded "
                    "with x264, MJPG decoded first). capture: the video in a .mkv/.mp4 file, default copy (.mp4 "
                    "takes neither). stream: default MJPG as delivered and other formats h264 (RTSP carries no "
                    "raw frames)")
        ->type_name("CODEC")
        ->check(CLI::IsMember({"copy", "h264"}));
}

namespace {

constexpr int64_t kMostBitrate = 2048000;  // kbit/s: x264enc's own bound
constexpr int64_t kMostKeyEvery = 65535;

// Joins the presets with bare commas for the braces of the validator's description: presets a and
// b give "a,b", shown as {a,b}.
std::string PresetWords()
{
    std::string words;
    for (const std::string& preset : H264Chain::Presets())
        words += (words.empty() ? "" : ",") + preset;
    return words;
}

// Joins the same list with ", " between names, for help and error texts: a and b give "a, b".
std::string PresetList()
{
    std::string list;
    for (const std::string& preset : H264Chain::Presets())
        list += (list.empty() ? "" : ", ") + preset;
    return list;
}

}  // namespace

void VideoOptions::AddEncoderSettings(CLI::App& command, H264Chain::Settings& settings)
{
    // With 1 as the least value, a given --bitrate is never 0, so CheckEncoderSettings can read 0
    // as not given; the same holds for --key-every.
    NumberText::Bound(command
                          .add_option("--bitrate", settings.bitrate,
                                      "H.264 bitrate in kbit/s, 1 to 2048000 (default 2048)")
                          ->type_name("KBITS"),
                      1, kMostBitrate);
    NumberText::Bound(command
                          .add_option("--key-every", settings.keyEvery,
                                      "H.264: a key frame every N frames at most, 1 to 65535 (default: the camera's "
                                      "frame rate, one a second)")
                          ->type_name("N"),
                      1, kMostKeyEvery);
    command
        .add_option("--preset", settings.preset,
                    "H.264 encoder speed: " + PresetList() + " (default " + H264Chain::kDefaultPreset +
                        "); slower ones make smaller files for more CPU")
        ->type_name("PRESET")
        // The set in braces: what completion offers.
        ->check(CLI::Validator(
            [](std::string& text) {
                const auto& presets = H264Chain::Presets();
                // CLI11 takes an empty text as valid and any other text as the error message.
                if (std::find(presets.begin(), presets.end(), text) != presets.end())
                    return std::string();
                return "--preset takes " + PresetList() + ", not \"" + text + "\"";
            },
            "{" + PresetWords() + "}"));
}

void VideoOptions::CheckEncoderSettings(const H264Chain::Settings& settings, bool h264, const std::string& where)
{
    if (!settings.given() || h264)
        return;
    std::string given;
    if (settings.bitrate != 0)
        given = "--bitrate";
    if (settings.keyEvery != 0)
        given += (given.empty() ? "" : ", ") + std::string("--key-every");
    if (!settings.preset.empty())
        given += (given.empty() ? "" : ", ") + std::string("--preset");
    // Two or more names are joined by commas, so a comma picks the plural: --bitrate and --preset
    // give "--bitrate, --preset need --codec h264: " followed by `where`.
    const bool several = given.find(',') != std::string::npos;
    throw CommandError(kExitUsage, given + (several ? " need" : " needs") + " --codec h264: " + where);
}

CLI::Option* VideoOptions::AddFormats(CLI::App& command, std::vector<std::string>& formats)
{
    return command
        .add_option("--format", formats,
                    "The format: its index (as kavelo formats shows) or FOURCC:WIDTHxHEIGHT[@FPS] (FPS whole, "
                    "29.97 or 30000/1001); default the first. With several cameras, once for all (chosen from each "
                    "camera's own list) or once for each -c, in their order")
        ->type_name("FORMAT")
        ->allow_extra_args(false);
}

std::string VideoOptions::FormatFor(const std::vector<std::string>& formats, size_t slot)
{
    // With no --format, the empty text leaves each camera on its default format.
    if (formats.empty())
        return "";
    // A single --format serves every slot; otherwise `slot` indexes the per-camera list, which
    // holds one text per camera once CheckFormatCount has passed.
    return formats.size() == 1 ? formats.front() : formats[slot];
}

void VideoOptions::CheckFormatCount(const std::vector<std::string>& formats, size_t cameras)
{
    // Zero or one --format always passes; two for three cameras throws.
    if (formats.size() > 1 && formats.size() != cameras)
        throw CommandError(kExitUsage, "--format is given " + std::to_string(formats.size()) + " times for " +
                                           std::to_string(cameras) + " cameras: give it once, or once for each -c");
}

}  // namespace kavelo
