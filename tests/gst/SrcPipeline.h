// Pipelines of kavelosrc in the test process: GStreamer pointed at the fake capture elements and at
// the plugin (UseKaveloPlugin, before GStreamer starts), a pipeline described as gst-launch-1.0
// takes it whose appsinks are named, the samples pulled from them with bounded waits, and the
// messages of its bus.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace gsttest {

// GStreamer of this process and of the programs it starts finds the fake capture elements, the
// plugin of the build (<build>/gst-plugins) and the real plugins of gst-test-plugins/system only.
// Call before GStreamer starts; false without KAVELO_BUILD_DIR.
bool UseKaveloPlugin();

// What a test reads of one buffer.
struct Frame {
    std::vector<uint8_t> bytes;
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    uint64_t offset = 0;
    bool discont = false;
    bool resync = false;  // its time took a new anchor
    bool corrupted = false;
    GstClockTime cameraTime = GST_CLOCK_TIME_NONE;  // of the reference timestamp meta, if any
    std::string caps;
    int stride = 0;  // the first plane's row stride of its video meta; 0 without one
};

// An error or warning message of the bus: the element that posted it, its domain's code and text.
struct BusMessage {
    std::string source;
    GQuark domain = 0;
    int code = 0;
    std::string text;
};

class SrcPipeline {
public:
    explicit SrcPipeline(const std::string& description);
    ~SrcPipeline();
    SrcPipeline(const SrcPipeline&) = delete;
    SrcPipeline& operator=(const SrcPipeline&) = delete;

    GstElement* pipeline() const { return pipeline_; }
    GstElement* element(const std::string& name) const;
    // The appsink `sink` says it reads video metas (as video sinks and converters do; appsink
    // itself does not): call before the pipeline starts.
    void readVideoMeta(const std::string& sink);
    // Sets the state and waits up to 10 s for it; the change's result (ASYNC resolved).
    GstStateChangeReturn set(GstState state);
    // The next buffer of the appsink `sink`; an empty frame (no bytes) once `limit` has passed or
    // the stream ended.
    Frame pull(const std::string& sink, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The first error on the bus within `limit`; an empty text when none came.
    BusMessage waitForError(std::chrono::milliseconds limit);
    // Warnings posted so far.
    std::vector<BusMessage> warnings();
    // The dropped count of each QoS message posted so far (as buffers; ~0 in another format).
    std::vector<guint64> qosDropped();
    // The caps the element's src pad offers now.
    GstCaps* offered(const std::string& element) const;

private:
    void drain(GstMessageType types, std::chrono::milliseconds limit);

    GstElement* pipeline_ = nullptr;
    std::vector<BusMessage> errors_;
    std::vector<BusMessage> warnings_;
    std::vector<guint64> qosDropped_;
};

// A fraction as the tests write frame rates.
struct Rate {
    int numerator;
    int denominator;
    bool operator<(const Rate& other) const
    {
        return int64_t(numerator) * other.denominator < int64_t(other.numerator) * denominator;
    }
    bool operator==(const Rate& other) const
    {
        return int64_t(numerator) * other.denominator == int64_t(other.numerator) * denominator;
    }
};

// Whether fixed caps (as text) are within `expected` (as text): the same fields and values, and
// maybe more.
bool CapsWithin(const std::string& caps, const std::string& expected);

// "YUY2 640x480@30/1" for each format, size and rate of `caps` (a list or range of rates as its
// listed values or its two ends).
std::vector<std::string> CapsEntries(const GstCaps* caps);

}  // namespace gsttest
