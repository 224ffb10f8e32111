// Fake camera sources for tests: live push sources registered under the names of the real capture
// elements ("v4l2src", "nvv4l2camerasrc", "icamerasrc", "libcamerasrc"), producing the frames of
// FakeFrame.h in the negotiated caps. A raw frame is laid out as GStreamer lays out the caps
// (rows padded to four bytes, chroma planes apart) or with the "stride-padding": its image bytes,
// row after row, are those of FakeFrame.h for a frame without gaps, and every byte between rows
// or planes is 0xFF.
//
// Control properties, common to all of them (settable while streaming):
//   "seed" (uint)           pattern seed
//   "frame-budget" (int)    frames the source may still produce; -1 unlimited; at 0 it blocks
//                           (a stalled camera) until the budget is raised or the pipeline stops
//   "budget-file" (string)  a file holding how many frames the source may make since start, as a
//                           decimal number (-1: unlimited); while the file is missing, holds no
//                           number or its number is reached, the source waits, reading it again
//                           every few milliseconds: a camera that a test in another process (the
//                           one that runs kavelo) lets go frame by frame. With "frame-budget" too,
//                           both must allow a frame.
//   "pace" (bool)           wait for the negotiated frame rate between frames (default true)
//   "corrupt-next" (int)    flag the next N frames GST_BUFFER_FLAG_CORRUPTED
//   "error-next" (bool)     post an error instead of the next frame
//   "eos-next" (bool)       end the stream instead of the next frame
//   "fail-start" (bool)     refuse to start, with an error
//   "frame-size" (uint)     payload size in bytes instead of the one the caps give (0: from caps)
//   "stride-padding" (uint) bytes added to every row stride of raw frames, the planes following
//                           each other, described by a GstVideoMeta on each buffer (0: none)
//   "meta-width" (uint)     raw frames laid out for this width (rows of the caps' height) and
//                           described by a GstVideoMeta of that width (0: the caps' width)
//   With "frame-size" and a layout that a video meta describes, the buffer has the size given,
//   is filled as it comes and still carries the meta (a camera that states more than it sends).
//   "jpeg-size" (uint)      payload size of image/jpeg frames (0: width * height / 4)
//   "offered-caps" (GstCaps) what the source offers instead of its template (a narrower camera)
//   "dmabuf" (bool)         frames in dma-buf memory (GstDmaBufAllocator over a memfd)
//   "dmabuf-blocks" (uint)  with "dmabuf": frames are filled into this many memfd blocks again,
//                           each once no frame holds it any more (a descriptor of it does not
//                           count), as a driver fills the buffers given back to it; a frame that
//                           finds them all held gets a block of its own. 0 (default): a new block
//                           for every frame
//   "monotonic-grid" (int64) with a value >= 0, frames are made at, and stamped with, the instants
//                           value + j frame intervals on CLOCK_MONOTONIC (the first not before now,
//                           one slot on per lost number): cameras clocked by one signal. The PTS is
//                           the instant less the base time on a monotonic system clock (v4l2src's
//                           conversion of a driver stamp, without its read gap), else the clock's
//                           time now less the frame's age. -1 (default): off
//   "start-delay-ms" (uint) the first frame comes no sooner than this long after the start
//   "in-step" (bool)        each frame is made once the frame before was read (mapped for reading
//                           downstream: a fetch's copy), so a reader that keeps only the newest
//                           frame loses none however late it fetches; on a "monotonic-grid" a
//                           frame takes the slot after the frame before however late it comes,
//                           and waits until every other camera in step on a grid is done with the
//                           slot before (InStepFrames.h). Not for dma-buf frames, nor with
//                           "corrupt-next" (a fetch refuses such a frame unread). Default false
//   "start-after" (string)  a device: the first frame waits until a camera in step streaming that
//                           device has made one (cameras that start in a known order)
//   "frames-produced" (uint64, read-only)
// Element properties: "device" (v4l2src, nvv4l2camerasrc; a path that cannot be opened read-write
// makes the start fail), "stream-on" (with "device": the device stays open from start to stop and
// gets VIDIOC_STREAMON at the start, VIDIOC_STREAMOFF at the stop, as the real element sends them), "extra-controls" (v4l2src, GstStructure),
// "io-mode" (v4l2src, its enumeration: "dmabuf" gives frames in dma-buf memory and, with "device",
// asks the node at the start for MMAP buffers (VIDIOC_REQBUFS) and the export of one
// (VIDIOC_EXPBUF), given back at once; a node that refuses makes the start fail, as v4l2src's), "device-name" (icamerasrc,
// int), "camera-name" and "fail-cameras" (libcamerasrc; a comma-separated list of camera names
// whose start fails).
//
// Every one of them is live and answers the latency as v4l2src does: one frame's time of the
// negotiated rate at least, the time of the frames of its pool (2) at most; no answer without a
// rate.
//
// Defaults can come from the environment: KVFAKE_DEFAULTS holds structures separated by ";", each
// named after an element factory, whose fields are set on every new element of that factory,
// e.g. "v4l2src, frame-budget=(int)3, seed=(uint)9; libcamerasrc, fail-start=true".
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

gboolean kv_fake_camera_src_register(GstPlugin* plugin);

G_END_DECLS
