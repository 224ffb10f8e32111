/*
 * Puts every capture pipeline on one CLOCK_MONOTONIC system clock, chosen once per process. It
 * also turns a sample's buffer time back into a CLOCK_MONOTONIC timestamp, but only when the
 * pipeline runs on that very clock. UseMonotonicClock must run before the pipeline plays, so that
 * its base time is taken on that clock.
 */
#include "io/MonotonicClock.h"

#include <cstdint>

GstClock* MonotonicPipelineClock()
{
    // A function-local static is initialised once, even when several threads call at the same
    // time. The reference it holds is kept for the life of the process.
    static GstClock* const clock = [] {
        // GStreamer's own system clock where it reads CLOCK_MONOTONIC (its default): one clock for
        // every pipeline of the process. Only an application that made the default clock read
        // another time gets a clock of the library's own.
        GstClock* system = gst_system_clock_obtain();
        // The starting value if the property read leaves it unset, which sends an unread type down
        // the path of the library's own clock.
        GstClockType type = GST_CLOCK_TYPE_REALTIME;
        g_object_get(system, "clock-type", &type, nullptr);
        if (G_OBJECT_TYPE(system) == GST_TYPE_SYSTEM_CLOCK && type == GST_CLOCK_TYPE_MONOTONIC)
            return system;
        gst_object_unref(system);
        GstClock* made = GST_CLOCK(g_object_new(GST_TYPE_SYSTEM_CLOCK, "name", "kavelo-monotonic-clock", "clock-type",
                                                GST_CLOCK_TYPE_MONOTONIC, nullptr));
        // g_object_new gives a GstObject with a floating reference, and ref_sink turns it into the
        // reference the static holds.
        gst_object_ref_sink(made);
        return made;
    }();
    return clock;
}

void UseMonotonicClock(GstElement* pipeline)
{
    if (pipeline && GST_IS_PIPELINE(pipeline))
        gst_pipeline_use_clock(GST_PIPELINE(pipeline), MonotonicPipelineClock());
}

int64_t SampleMonotonicTime(GstSample* sample, GstElement* pipeline)
{
    GstBuffer* frame = sample ? gst_sample_get_buffer(sample) : nullptr;
    if (!frame || !pipeline || !GST_CLOCK_TIME_IS_VALID(GST_BUFFER_PTS(frame)))
        return -1;
    GstClock* clock = gst_element_get_clock(pipeline);
    // Compared by pointer: a pipeline that picked another clock, or has no clock yet, gives -1.
    const bool monotonic = clock == MonotonicPipelineClock();
    if (clock)
        gst_object_unref(clock);
    if (!monotonic)
        return -1;
    GstClockTime running = GST_BUFFER_PTS(frame);
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (segment && segment->format == GST_FORMAT_TIME)
        running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, running);
    const GstClockTime base = gst_element_get_base_time(pipeline);
    // A sum above INT64_MAX is refused so the cast cannot produce a negative time; e.g. running 2
    // s plus base 5 s gives 7000000000 ns.
    if (!GST_CLOCK_TIME_IS_VALID(running) || !GST_CLOCK_TIME_IS_VALID(base) ||
        running + base > static_cast<GstClockTime>(INT64_MAX))
        return -1;
    return static_cast<int64_t>(running + base);
}
