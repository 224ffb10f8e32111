/*
 * Play builds the pipeline from parsed text, pulls samples until none comes, takes the caps and
 * duration from the first sample and each buffer's bytes, time and key flag from every sample,
 * then collects end-of-stream and any posted error. A probe on the appsink's pad and TakeOver on
 * the pulling thread pass each buffer between the two threads. DecodedBytes builds its plugin
 * folder once per `folder`, runs gst-launch-1.0 to write the raw file, then returns the file's
 * size and removes the file.
 */
#include "VideoPlayback.h"

#include <gst/app/gstappsink.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "KaveloRun.h"
#include "kavelo-base/KvBaseThreadHandOff.h"

namespace kavelotest {

namespace {

// The demuxer's thread hands each frame to the appsink's queue, which this thread pulls from.
GstPadProbeReturn HandBackFrame(GstPad*, GstPadProbeInfo* info, gpointer)
{
    kvbase::HandBack(GST_PAD_PROBE_INFO_BUFFER(info));
    return GST_PAD_PROBE_OK;
}

}  // namespace

Played Play(const std::string& path, const std::string& demuxer)
{
    Played played;
    gst_init(nullptr, nullptr);
    // The path is quoted so a space in it stays part of the location; `demuxer` is pipeline text,
    // so it may hold several elements joined by "!".
    const std::string description =
        "filesrc location=\"" + path + "\" ! " + demuxer + " ! appsink name=sink sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    // gst_parse_launch may return a pipeline together with an error; either way nothing is played,
    // and any pipeline is freed.
    if (!pipeline || error) {
        played.error = error ? error->message : "no pipeline";
        g_clear_error(&error);
        if (pipeline)
            gst_object_unref(pipeline);
        return played;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, HandBackFrame, nullptr, nullptr);
    gst_object_unref(pad);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // Each pull waits up to 10 seconds and returns null at end-of-stream or on timeout; `ended`
    // below tells the two apart.
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
        // Caps and duration are taken only once, from the first sample; durationNs stays -1 when
        // the query fails.
        if (played.frames.empty()) {
            const GstStructure* structure = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
            played.media = gst_structure_get_name(structure);
            if (const char* format = gst_structure_get_string(structure, "format"))
                played.media += std::string(", ") + format;
            gst_structure_get_int(structure, "width", &played.width);
            gst_structure_get_int(structure, "height", &played.height);
            gst_element_query_duration(pipeline, GST_FORMAT_TIME, &played.durationNs);
        }
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        kvbase::TakeOver(buffer);
        GstMapInfo map;
        // A buffer that cannot be mapped adds no frame but still adds its time, so `frames` can
        // then be shorter than `times`.
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            played.frames.emplace_back(map.data, map.data + map.size);
            gst_buffer_unmap(buffer, &map);
        }
        // A key frame's index is the count of times recorded before it: a key third buffer is
        // stored as 2.
        if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT))
            played.keys.push_back(played.times.size());
        played.times.push_back(GST_BUFFER_PTS(buffer));
        played.durations.push_back(GST_BUFFER_DURATION(buffer));
        gst_sample_unref(sample);
    }
    played.ended = gst_app_sink_is_eos(GST_APP_SINK(sink));
    GstBus* bus = gst_element_get_bus(pipeline);
    // Pops only an error already posted; it does not wait for one.
    if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        gst_message_parse_error(message, &error, nullptr);
        played.error = error ? error->message : "an error";
        g_clear_error(&error);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    // The pipeline is stopped before the last references go, so its streaming threads no longer
    // run.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return played;
}

long long DecodedBytes(const std::string& folder, const std::string& path, const std::string& demuxer,
                       const std::string& decoder, std::string& log)
{
    const std::string plugins = folder + "/plugins-decoding";
    // Once made, the folder and its registry are reused by later calls with the same `folder`.
    if (!std::filesystem::exists(plugins)) {
        std::filesystem::create_directory(plugins);
        const char* system = std::getenv("GST_PLUGIN_SYSTEM_PATH_1_0");
        if (system == nullptr) {
            log = "GST_PLUGIN_SYSTEM_PATH_1_0 is not set";
            return -1;
        }
        std::filesystem::path installed;
        for (const auto& entry : std::filesystem::directory_iterator(system)) {
            // `installed` ends as the folder of the last entry's resolved target, where
            // libgstlibav.so is looked for.
            installed = std::filesystem::canonical(entry.path()).parent_path();
            std::filesystem::create_symlink(std::filesystem::canonical(entry.path()),
                                            plugins + "/" + entry.path().filename().string());
        }
        std::filesystem::create_symlink(installed / "libgstlibav.so", plugins + "/libgstlibav.so");
    }
    const std::string raw = path + ".i420";
    RunOptions options;
    options.workingFolder = folder;
    options.timeout = std::chrono::seconds(60);
    // Neither the fake plugin nor a preload (the simulated devices, a sanitizer's runtime) in a
    // program not built with a sanitizer.
    options.environment = {"LD_PRELOAD=", "GST_PLUGIN_PATH_1_0=", "GST_PLUGIN_PATH=",
                           "GST_PLUGIN_SYSTEM_PATH_1_0=" + plugins, "GST_PLUGIN_SYSTEM_PATH=" + plugins,
                           "GST_REGISTRY_1_0=" + plugins + "/registry.bin",
                           "GST_REGISTRY=" + plugins + "/registry.bin"};
    // The demuxer text is split on spaces, as a shell would pass it: "tsdemux ! h264parse" gives
    // three arguments.
    std::vector<std::string> arguments = {"-q", "filesrc", "location=" + path, "!"};
    std::istringstream words(demuxer);
    for (std::string word; words >> word;)
        arguments.push_back(word);
    for (const char* word : {"!", decoder.c_str(), "!", "video/x-raw,format=I420", "!", "filesink"})
        arguments.push_back(word);
    arguments.push_back("location=" + raw);
    const auto result = RunProgram("/usr/bin/gst-launch-1.0", arguments, options);
    log = result.err + (result.timedOut ? "(timed out)" : "");
    std::error_code error;
    // When the raw file is missing, file_size returns uintmax_t(-1), which the cast below turns
    // into -1.
    const uintmax_t bytes = std::filesystem::file_size(raw, error);
    std::filesystem::remove(raw, error);
    return result.timedOut ? -1 : static_cast<long long>(bytes);
}

}  // namespace kavelotest
