"""The library's own answers for a capture node, asked through the Python module in the test's
process, in the terms of v4l2_reference so that a test compares them with the kernel's tools."""
import contextlib
import textwrap

import v4l2_reference as v4l2

# The start of a script a test runs in a process of its own: the library's camera of the capture
# node sys.argv[1] opened and streaming YUY2 at the width, height and rate sys.argv[2:5] give; the
# script's own numbers after them are in `numbers`, `answer` collects what it prints, and
# `digest_of` hashes the first bytes of a frame descriptor.
YUY2_STREAM_START = textwrap.dedent("""
    import hashlib, json, mmap, sys, time
    import pykavelosdk as kv

    node = sys.argv[1]
    width, height, fps, *numbers = map(int, sys.argv[2:])
    _, names = kv.KvDiscoverCameraDevices()
    index = [i for i, name in enumerate(names) if name.endswith("(" + node + ")")][0]
    camera = kv.KvInitialCameraDevice(index=index)
    answer = {"open": kv.KvOpen(camera=camera)}
    _, formats = kv.KvGetFormatList(camera=camera)
    chosen = [f for f in formats if f.format == kv.KV_IMAGE_FORMAT.KV_IMAGE_FORMAT_YUY2
              and (f.width, f.height, f.framerate) == (width, height, fps)]
    answer["set"] = kv.KvSetFormat(camera=camera, format=chosen[0])
    answer["start"] = kv.KvStartStreaming(camera=camera)

    def digest_of(fd, size):
        with mmap.mmap(fd, size, mmap.MAP_SHARED, mmap.PROT_READ) as mapped:
            return hashlib.sha256(mapped[:size]).hexdigest()
""")


@contextlib.contextmanager
def opened(node):
    """The module and the library's camera of `node`, open until the block ends."""
    import pykavelosdk as sdk
    camera = None
    for index in range(16):
        candidate = sdk.KvInitialCameraDevice(index)
        if candidate is None:
            break
        if sdk.KvOpen(candidate) == 0 and sdk.KvGetDevicePath(candidate)[1] == node:
            camera = candidate
            break
        sdk.KvClose(candidate)
    assert camera is not None, f"the library opens no camera of {node}"
    try:
        yield sdk, camera
    finally:
        sdk.KvClose(camera)


def image_format(sdk, name):
    """The library's image format of a pixel format named as v4l2_reference.name_of names it: its
    own name for those it names, else the fourcc passed through."""
    named = v4l2.SDK_FORMAT_OF_FOURCC.get(name)
    if named:
        return getattr(sdk, "KV_IMAGE_FORMAT_" + named)
    return sdk.KV_IMAGE_FORMAT(int(v4l2.pixel_format(name)))


def frame_sizes(node, names):
    """KvGetFrameSizes of each pixel format named, as v4l2_reference.FrameSizes, by name; a
    refused call gives its status instead."""
    answers = {}
    with opened(node) as (sdk, camera):
        for name in names:
            status, sizes = sdk.KvGetFrameSizes(camera, image_format(sdk, name))
            if status != 0:
                answers[name] = status
                continue
            kind = sizes.type.name.replace("KV_FRAME_SIZE_", "").lower()
            size_range = None
            if kind != "discrete":
                size_range = v4l2.SizeRange(kind, sizes.min.width, sizes.min.height, sizes.max.width,
                                            sizes.max.height, sizes.step.width, sizes.step.height)
            answers[name] = v4l2.FrameSizes(kind, tuple((s.width, s.height) for s in sizes.discrete), size_range)
    return answers
