"""A UVC camera with the log callback and the dma-buf fetch: the library's own threads log while the
caller's thread holds the interpreter inside a library call, and nothing waits on the other; a
camera without dma-buf frames gives no descriptor."""

import faulthandler
import os

import pytest


@pytest.fixture
def bounded():
    # A deadlock would otherwise hold the run until its overall limit.
    faulthandler.dump_traceback_later(120, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


def test_streaming_with_a_callback_at_trace_level_neither_hangs_nor_loses_the_order(kv, camera, bounded):
    before = kv.KvGetLogLevel()
    got = []
    kv.KvSetLogLevel(kv.KV_LOG_LEVEL.KV_LOG_LEVEL_TRACE)
    kv.KvSetLogCallback(lambda level, line: got.append(line))
    try:
        status, formats = kv.KvGetFormatList(camera)
        for _ in range(3):
            assert kv.KvSetFormat(camera, formats[0]) == 0
            assert kv.KvStartStreaming(camera) == 0
            assert kv.KvGetImage(camera, 5000, formats[0])[0] == kv.KV_CAPTURE_RESULT.KV_SUCCESS
            assert kv.KvStopStreaming(camera) == 0
        kv.HelloKaveloSDK()
    finally:
        kv.KvClearLogCallback()
        kv.KvSetLogLevel(before)
    assert got[-2].endswith("Hello KaveloSDK!")


def test_a_camera_without_dma_buf_frames_gives_no_descriptor(kv, camera):
    status, formats = kv.KvGetFormatList(camera)
    assert kv.KvSetFormat(camera, formats[0]) == 0 and kv.KvStartStreaming(camera) == 0
    before = set(os.listdir("/proc/self/fd"))
    assert kv.KvGetImageFd(camera, 100) == (kv.KV_CAPTURE_RESULT.KV_OTHER_ERROR, None)
    assert set(os.listdir("/proc/self/fd")) - before == set()
