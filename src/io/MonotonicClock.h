// The clock of the library's capture pipelines: a GStreamer system clock on CLOCK_MONOTONIC, the
// clock the kernel stamps V4L2 buffers on. v4l2src carries a buffer's driver time onto its
// pipeline's clock, so on this clock a buffer's running time plus the pipeline's base time is the
// frame's capture time on CLOCK_MONOTONIC, whatever default clock the application set.
#pragma once

#include <gst/gst.h>

#include <cstdint>

// The clock of every capture pipeline of the library: GStreamer's system clock where that reads
// CLOCK_MONOTONIC (its default), else, where the application made the default read another time, a
// system clock of the library's own on CLOCK_MONOTONIC (made on first use, kept for the process).
GstClock* MonotonicPipelineClock();

// Makes `pipeline` (a GstPipeline) run on MonotonicPipelineClock().
void UseMonotonicClock(GstElement* pipeline);

// The capture time on CLOCK_MONOTONIC, in nanoseconds, of the frame of `sample` pulled from
// `pipeline`: its presentation time through the sample's segment, plus the pipeline's base time.
// -1 when the buffer has no presentation time or the pipeline runs on another clock.
int64_t SampleMonotonicTime(GstSample* sample, GstElement* pipeline);
