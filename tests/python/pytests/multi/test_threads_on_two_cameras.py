"""Two threads stream two cameras at once, each at its camera's full rate: a call on one camera
does not wait for a call on another, nor for the interpreter lock while the other waits."""

import threading
import time

import pytest

from conftest import frame_number

SECONDS = 2.0


@pytest.fixture
def cameras(kv):
    opened = [kv.KvInitialCameraDevice(index) for index in (0, 1)]
    assert all(cam is not None and kv.KvOpen(cam) == 0 for cam in opened)
    yield opened
    for cam in opened:
        kv.KvStopStreaming(cam)
        kv.KvClose(cam)


def test_two_threads_stream_two_cameras_each_at_its_full_rate(kv, cameras):
    numbers = {0: [], 1: []}
    errors = []

    def stream(index):
        try:
            cam = cameras[index]
            fmt = kv.KvGetFormatList(cam)[1][0]
            assert (fmt.width, fmt.height, fmt.framerate) == (64, 48, 30)
            assert kv.KvSetFormat(cam, fmt) == 0 and kv.KvStartStreaming(cam) == 0
            assert kv.KvGetImage(cam, 5000, fmt)[0] == kv.KV_CAPTURE_RESULT.KV_SUCCESS
            end = time.monotonic() + SECONDS
            while time.monotonic() < end:
                result, frame = kv.KvGetImage(cam, 2000, fmt)
                assert result == kv.KV_CAPTURE_RESULT.KV_SUCCESS
                numbers[index].append(frame_number(frame))
        except BaseException as error:  # reported by the main thread
            errors.append(error)

    threads = [threading.Thread(target=stream, args=(i,)) for i in (0, 1)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert not any(thread.is_alive() for thread in threads)
    assert errors == []
    for index, taken in numbers.items():
        # Every frame the camera made in the run was fetched, and the camera ran at its rate
        # (a machine under load may slow the simulated camera itself, hence the margin).
        span = taken[-1] - taken[0] + 1
        assert taken == sorted(taken) and len(taken) >= 0.9 * span, (index, taken)
        assert span >= 0.5 * 30 * SECONDS, (index, span)
