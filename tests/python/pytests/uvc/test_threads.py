"""Other Python threads run while the library works: a thread ticking every 2 ms keeps its beat
while the main thread waits for frames of a 15 fps stream; calls on one camera from two threads take
turns, and a KvClose from another thread ends the fetch in progress on that camera without freeing
what it writes into."""

import threading
import time

import numpy as np

from conftest import expected_raw_frame, frame_number

FETCHES = 15


def stream_at_15_fps(kv, camera):
    fmt = kv.KvGetFormatList(camera)[1][1]
    assert (fmt.width, fmt.height, fmt.framerate) == (64, 48, 15)
    assert kv.KvSetFormat(camera, fmt) == 0 and kv.KvStartStreaming(camera) == 0
    assert kv.KvGetImage(camera, 5000, fmt)[0] == kv.KV_CAPTURE_RESULT.KV_SUCCESS
    return fmt


def test_a_ticking_thread_keeps_its_beat_while_frames_are_fetched(kv, camera):
    fmt = stream_at_15_fps(kv, camera)
    ticks, stop = [], threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.002)

    ticker = threading.Thread(target=tick)
    fetches = []
    ticker.start()
    try:
        for _ in range(FETCHES):
            start = time.monotonic()
            result, frame = kv.KvGetImage(camera, 5000, fmt)
            fetches.append(time.monotonic() - start)
            assert result == kv.KV_CAPTURE_RESULT.KV_SUCCESS
            np.testing.assert_array_equal(frame, expected_raw_frame(frame.size, frame_number(frame)))
    finally:
        stop.set()
        ticker.join(10)
    period = 1 / 15
    # The fetches waited for their frames (a fetch that never waits proves nothing), and the ticker
    # was held up longer than a third of a frame period far less often than once a fetch: a fetch
    # that kept the interpreter lock stalls it for the whole wait. A loaded machine stalls a thread
    # now and then, so the judge is a count, not the single longest gap.
    assert sum(wait > period / 3 for wait in fetches) >= FETCHES // 2, fetches
    gaps = [later - earlier for earlier, later in zip(ticks, ticks[1:])]
    long_gaps = [round(gap * 1000) for gap in gaps if gap > period / 3]
    assert len(long_gaps) <= FETCHES // 5, long_gaps
    assert len(ticks) >= 100


def test_close_from_another_thread_ends_the_fetch_in_progress_safely(kv, camera):
    fmt = stream_at_15_fps(kv, camera)
    results, fetching = [], threading.Event()

    def fetch():
        for _ in range(20):
            fetching.set()
            result, frame = kv.KvGetImage(camera, 1000, fmt)
            results.append(result)
            if result == kv.KV_CAPTURE_RESULT.KV_SUCCESS:
                np.testing.assert_array_equal(frame, expected_raw_frame(frame.size, frame_number(frame)))

    fetcher = threading.Thread(target=fetch)
    fetcher.start()
    assert fetching.wait(10)
    time.sleep(0.05)  # let it wait inside the library
    assert kv.KvClose(camera) == 0
    fetcher.join(60)
    assert not fetcher.is_alive()
    assert len(results) == 20
    # Frames until the close; the fetch in progress then is ended by it (KV_STREAM_STOPPED, or no
    # stream left for its next slice), and nothing after it gets a frame.
    ended = (kv.KV_CAPTURE_RESULT.KV_STREAM_STOPPED, kv.KV_CAPTURE_RESULT.KV_OTHER_ERROR)
    first_end = next(i for i, result in enumerate(results) if result != kv.KV_CAPTURE_RESULT.KV_SUCCESS)
    assert all(result in ended for result in results[first_end:]), results


def test_calls_on_one_camera_from_two_threads_take_turns(kv, camera):
    fmt = stream_at_15_fps(kv, camera)
    queried, errors = [], []

    def query():
        try:
            for _ in range(40):
                status, formats = kv.KvGetFormatList(camera)
                queried.append((status, (formats[1].width, formats[1].framerate)))
                assert kv.KvGetSerialNumber(camera) == (0, "SN0001")
        except BaseException as error:  # reported by the main thread
            errors.append(error)

    asker = threading.Thread(target=query)
    asker.start()
    try:
        for _ in range(8):
            result, frame = kv.KvGetImage(camera, 5000, fmt)
            assert result == kv.KV_CAPTURE_RESULT.KV_SUCCESS
            np.testing.assert_array_equal(frame, expected_raw_frame(frame.size, frame_number(frame)))
    finally:
        asker.join(60)
    assert not asker.is_alive() and errors == []
    assert queried == [(0, (64, 15))] * 40
