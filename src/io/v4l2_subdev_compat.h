// The parts of the kernel's media-controller and V4L2 sub-device interfaces that older system
// headers lack: the streams API (routing tables, the client capability, the `stream` field of the
// per-pad requests) and the frame-interval `which` field.
//
// Everything the system headers have comes from them. What they lack is defined here once, with
// the kernel's layouts and request codes, and checked against them by size and offset.
//
// Global kernel names (defined here only when the system headers lack them):
//   struct v4l2_subdev_route, struct v4l2_subdev_routing, struct v4l2_subdev_client_capability,
//   V4L2_SUBDEV_ROUTE_FL_ACTIVE, V4L2_SUBDEV_CLIENT_CAP_STREAMS,
//   V4L2_SUBDEV_CLIENT_CAP_INTERVAL_USES_WHICH, V4L2_SUBDEV_CAP_STREAMS,
//   VIDIOC_SUBDEV_G_ROUTING, VIDIOC_SUBDEV_S_ROUTING, VIDIOC_SUBDEV_G_CLIENT_CAP,
//   VIDIOC_SUBDEV_S_CLIENT_CAP, MEDIA_LNK_FL_ANCILLARY_LINK.
//
// Requests whose system structures may lack the `stream` (and `which`) fields are used through
// the names in namespace v4l2_compat; they are the system structures when those have the fields,
// otherwise structures of identical size and layout that name the fields. They go with the
// system request codes (VIDIOC_SUBDEV_G_FMT, VIDIOC_SUBDEV_S_FRAME_INTERVAL, ...):
//   v4l2_compat::subdev_format, subdev_frame_interval, subdev_mbus_code_enum,
//   subdev_frame_size_enum, subdev_frame_interval_enum.
#pragma once

#include <linux/ioctl.h>
#include <linux/media.h>
#include <linux/types.h>
#include <linux/v4l2-mediabus.h>
#include <linux/v4l2-subdev.h>
#include <linux/version.h>
#include <linux/videodev2.h>

#include <cstddef>

#ifndef MEDIA_LNK_FL_ANCILLARY_LINK
#define MEDIA_LNK_FL_ANCILLARY_LINK (2U << 28)
#endif

// ---- Routing tables and the client capability -------------------------------------------------

#ifdef VIDIOC_SUBDEV_G_ROUTING
// The routing request grew from 40 to 64 bytes (len_routes) in 6.10; the older form is not used.
static_assert(LINUX_VERSION_CODE >= KERNEL_VERSION(6, 10, 0),
              "system headers carry the pre-6.10 routing request; install 6.10 or later headers or none with routing");
#else
struct v4l2_subdev_route {
    __u32 sink_pad;
    __u32 sink_stream;
    __u32 source_pad;
    __u32 source_stream;
    __u32 flags;
    __u32 reserved[5];
};

struct v4l2_subdev_routing {
    __u32 which;
    __u32 len_routes;
    __u64 routes;
    __u32 num_routes;
    __u32 reserved[11];
};

#define V4L2_SUBDEV_ROUTE_FL_ACTIVE (1U << 0)
#define VIDIOC_SUBDEV_G_ROUTING _IOWR('V', 38, struct v4l2_subdev_routing)
#define VIDIOC_SUBDEV_S_ROUTING _IOWR('V', 39, struct v4l2_subdev_routing)
#endif

#ifndef VIDIOC_SUBDEV_S_CLIENT_CAP
struct v4l2_subdev_client_capability {
    __u64 capabilities;
};

#define V4L2_SUBDEV_CLIENT_CAP_STREAMS (1ULL << 0)
#define VIDIOC_SUBDEV_G_CLIENT_CAP _IOR('V', 101, struct v4l2_subdev_client_capability)
#define VIDIOC_SUBDEV_S_CLIENT_CAP _IOWR('V', 102, struct v4l2_subdev_client_capability)
#endif

#ifndef V4L2_SUBDEV_CLIENT_CAP_INTERVAL_USES_WHICH
#define V4L2_SUBDEV_CLIENT_CAP_INTERVAL_USES_WHICH (1ULL << 1)
#endif

#ifndef V4L2_SUBDEV_CAP_STREAMS
#define V4L2_SUBDEV_CAP_STREAMS 0x00000002
#endif

// ---- Per-pad requests with streams ------------------------------------------------------------

namespace v4l2_compat {

// The stream fields came with the routing interface (6.3) and the frame interval's `which` in 6.8;
// headers that define the routing request are 6.10 or later (checked above) and have them all.
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 10, 0)
using subdev_format = ::v4l2_subdev_format;
using subdev_mbus_code_enum = ::v4l2_subdev_mbus_code_enum;
using subdev_frame_size_enum = ::v4l2_subdev_frame_size_enum;
using subdev_frame_interval_enum = ::v4l2_subdev_frame_interval_enum;
using subdev_frame_interval = ::v4l2_subdev_frame_interval;
#else
struct subdev_format {
    __u32 which;
    __u32 pad;
    struct v4l2_mbus_framefmt format;
    __u32 stream;
    __u32 reserved[7];
};

struct subdev_mbus_code_enum {
    __u32 pad;
    __u32 index;
    __u32 code;
    __u32 which;
    __u32 flags;
    __u32 stream;
    __u32 reserved[6];
};

struct subdev_frame_size_enum {
    __u32 index;
    __u32 pad;
    __u32 code;
    __u32 min_width;
    __u32 max_width;
    __u32 min_height;
    __u32 max_height;
    __u32 which;
    __u32 stream;
    __u32 reserved[7];
};

struct subdev_frame_interval_enum {
    __u32 index;
    __u32 pad;
    __u32 code;
    __u32 width;
    __u32 height;
    struct v4l2_fract interval;
    __u32 which;
    __u32 stream;
    __u32 reserved[7];
};

struct subdev_frame_interval {
    __u32 pad;
    struct v4l2_fract interval;
    __u32 stream;
    __u32 which;
    __u32 reserved[7];
};
#endif

// ---- Layout checks against the kernel interface -------------------------------------------------

static_assert(sizeof(::v4l2_mbus_framefmt) == 48, "v4l2_mbus_framefmt");

static_assert(sizeof(subdev_format) == 88, "v4l2_subdev_format");
static_assert(sizeof(subdev_format) == _IOC_SIZE(VIDIOC_SUBDEV_S_FMT), "VIDIOC_SUBDEV_S_FMT size");
static_assert(offsetof(subdev_format, pad) == 4, "v4l2_subdev_format.pad");
static_assert(offsetof(subdev_format, format) == 8, "v4l2_subdev_format.format");
static_assert(offsetof(subdev_format, stream) == 56, "v4l2_subdev_format.stream");

static_assert(sizeof(subdev_mbus_code_enum) == 48, "v4l2_subdev_mbus_code_enum");
static_assert(sizeof(subdev_mbus_code_enum) == _IOC_SIZE(VIDIOC_SUBDEV_ENUM_MBUS_CODE), "ENUM_MBUS_CODE size");
static_assert(offsetof(subdev_mbus_code_enum, which) == 12, "v4l2_subdev_mbus_code_enum.which");
static_assert(offsetof(subdev_mbus_code_enum, stream) == 20, "v4l2_subdev_mbus_code_enum.stream");

static_assert(sizeof(subdev_frame_size_enum) == 64, "v4l2_subdev_frame_size_enum");
static_assert(sizeof(subdev_frame_size_enum) == _IOC_SIZE(VIDIOC_SUBDEV_ENUM_FRAME_SIZE), "ENUM_FRAME_SIZE size");
static_assert(offsetof(subdev_frame_size_enum, which) == 28, "v4l2_subdev_frame_size_enum.which");
static_assert(offsetof(subdev_frame_size_enum, stream) == 32, "v4l2_subdev_frame_size_enum.stream");

static_assert(sizeof(subdev_frame_interval_enum) == 64, "v4l2_subdev_frame_interval_enum");
static_assert(sizeof(subdev_frame_interval_enum) == _IOC_SIZE(VIDIOC_SUBDEV_ENUM_FRAME_INTERVAL),
              "ENUM_FRAME_INTERVAL size");
static_assert(offsetof(subdev_frame_interval_enum, interval) == 20, "v4l2_subdev_frame_interval_enum.interval");
static_assert(offsetof(subdev_frame_interval_enum, which) == 28, "v4l2_subdev_frame_interval_enum.which");
static_assert(offsetof(subdev_frame_interval_enum, stream) == 32, "v4l2_subdev_frame_interval_enum.stream");

static_assert(sizeof(subdev_frame_interval) == 48, "v4l2_subdev_frame_interval");
static_assert(sizeof(subdev_frame_interval) == _IOC_SIZE(VIDIOC_SUBDEV_S_FRAME_INTERVAL), "S_FRAME_INTERVAL size");
static_assert(offsetof(subdev_frame_interval, interval) == 4, "v4l2_subdev_frame_interval.interval");
static_assert(offsetof(subdev_frame_interval, stream) == 12, "v4l2_subdev_frame_interval.stream");
static_assert(offsetof(subdev_frame_interval, which) == 16, "v4l2_subdev_frame_interval.which");

static_assert(sizeof(::v4l2_subdev_route) == 40, "v4l2_subdev_route");
static_assert(offsetof(::v4l2_subdev_route, sink_stream) == 4, "v4l2_subdev_route.sink_stream");
static_assert(offsetof(::v4l2_subdev_route, source_pad) == 8, "v4l2_subdev_route.source_pad");
static_assert(offsetof(::v4l2_subdev_route, source_stream) == 12, "v4l2_subdev_route.source_stream");
static_assert(offsetof(::v4l2_subdev_route, flags) == 16, "v4l2_subdev_route.flags");

static_assert(sizeof(::v4l2_subdev_routing) == 64, "v4l2_subdev_routing");
static_assert(offsetof(::v4l2_subdev_routing, len_routes) == 4, "v4l2_subdev_routing.len_routes");
static_assert(offsetof(::v4l2_subdev_routing, routes) == 8, "v4l2_subdev_routing.routes");
static_assert(offsetof(::v4l2_subdev_routing, num_routes) == 16, "v4l2_subdev_routing.num_routes");

static_assert(sizeof(::v4l2_subdev_client_capability) == 8, "v4l2_subdev_client_capability");

static_assert(VIDIOC_SUBDEV_G_ROUTING == 0xC0405626u, "VIDIOC_SUBDEV_G_ROUTING");
static_assert(VIDIOC_SUBDEV_S_ROUTING == 0xC0405627u, "VIDIOC_SUBDEV_S_ROUTING");
static_assert(VIDIOC_SUBDEV_S_CLIENT_CAP == 0xC0085666u, "VIDIOC_SUBDEV_S_CLIENT_CAP");
static_assert(VIDIOC_SUBDEV_G_CLIENT_CAP == 0x80085665u, "VIDIOC_SUBDEV_G_CLIENT_CAP");
static_assert(VIDIOC_SUBDEV_G_FMT == 0xC0585604u, "VIDIOC_SUBDEV_G_FMT");
static_assert(VIDIOC_SUBDEV_S_FMT == 0xC0585605u, "VIDIOC_SUBDEV_S_FMT");

static_assert(sizeof(::media_link_desc) == 52, "media_link_desc");
static_assert(sizeof(::media_v2_topology) == 72, "media_v2_topology");
static_assert(MEDIA_IOC_SETUP_LINK == 0xC0347C03u, "MEDIA_IOC_SETUP_LINK");
static_assert(MEDIA_IOC_G_TOPOLOGY == 0xC0487C04u, "MEDIA_IOC_G_TOPOLOGY");

}  // namespace v4l2_compat
