"""A UVC camera has no dma-buf frames: the fetch gives no descriptor and leaves none open."""

import os


def test_a_camera_without_dma_buf_frames_gives_no_descriptor(kv, camera):
    status, formats = kv.KvGetFormatList(camera)
    assert kv.KvSetFormat(camera, formats[0]) == 0 and kv.KvStartStreaming(camera) == 0
    before = set(os.listdir("/proc/self/fd"))
    assert kv.KvGetImageFd(camera, 100) == (kv.KV_CAPTURE_RESULT.KV_OTHER_ERROR, None)
    assert set(os.listdir("/proc/self/fd")) - before == set()
