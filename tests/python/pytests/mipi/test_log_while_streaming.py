"""The log callback while the MIPI camera streams: the library's pipeline threads log while the
caller's thread holds the interpreter lock inside a library call that waits for them (starting and
stopping the stream); neither waits on the other, and every record still arrives."""

import faulthandler

import pytest


@pytest.fixture
def bounded():
    # A deadlock would otherwise hold the run until its overall limit.
    faulthandler.dump_traceback_later(60, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


def test_streaming_with_a_callback_at_trace_level_neither_hangs_nor_loses_records(kv, camera, bounded):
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
    assert len(got) > 2 and got[-2].endswith("Hello KaveloSDK!")
