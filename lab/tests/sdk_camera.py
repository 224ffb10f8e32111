"""The library's own answers for a capture node, asked through the Python module in the test's
process, in the terms of v4l2_reference so that a test compares them with the kernel's tools."""
import contextlib

import v4l2_reference as v4l2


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
