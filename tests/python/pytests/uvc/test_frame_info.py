"""Frames with their record: the camera's sequence number and the capture time, and the record of
a fetch that failed."""

import os
import time

import numpy as np

from conftest import expected_raw_frame, frame_number, grid_slot

# The phase of the grid of CLOCK_MONOTONIC instants the fake camera makes its frames on, in ns.
GRID_PHASE = 12345


def test_frames_carry_their_sequence_numbers_and_rising_capture_times(kv, camera):
    fmt = kv.KvGetFormatList(camera)[1][0]
    assert (fmt.width, fmt.height) == (64, 48)
    assert kv.KvSetFormat(camera, fmt) == 0 and kv.KvStartStreaming(camera) == 0
    answers = [kv.KvGetImageWithInfo(camera, 2000, fmt) for _ in range(3)]
    assert [status for status, _, _ in answers] == [kv.KV_CAPTURE_RESULT.KV_SUCCESS] * 3
    for _, frame, info in answers:
        assert info.size == frame.size == 64 * 48 * 2
        assert info.sequence == frame_number(frame)
        assert np.array_equal(frame, expected_raw_frame(frame.size, frame_number(frame)))
    sequences = [info.sequence for _, _, info in answers]
    times = [info.timestampNs for _, _, info in answers]
    assert sequences == sorted(sequences) and len(set(sequences)) == 3
    assert all(t >= 0 for t in times) and times == sorted(times) and len(set(times)) == 3


def test_frames_carry_their_capture_time_on_the_monotonic_clock_and_which_instant_it_marks(kv, camera,
                                                                                           monkeypatch):
    # The camera makes each frame at an instant of the grid and stamps it with that instant; its
    # node says its driver stamps the start of exposure.
    monkeypatch.setenv("KVFAKE_DEFAULTS", "v4l2src, seed=(uint){}, monotonic-grid=(gint64){}, "
                       "stream-on=(boolean)true".format(os.environ["KAVELO_FAKE_SEED"], GRID_PHASE))
    fmt = kv.KvGetFormatList(camera)[1][0]
    assert (fmt.width, fmt.height, fmt.framerate) == (64, 48, 30)
    assert kv.KvSetFormat(camera, fmt) == 0 and kv.KvStartStreaming(camera) == 0
    infos = []
    for _ in range(3):
        status, frame, info = kv.KvGetImageWithInfo(camera, 2000, fmt)
        fetched = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        assert status == kv.KV_CAPTURE_RESULT.KV_SUCCESS and info.sequence == frame_number(frame)
        assert grid_slot(info.monotonicNs, GRID_PHASE, 30) is not None, info
        assert 0 <= fetched - info.monotonicNs < 5 * 10**9, (fetched, info)
        assert info.timestampSource == kv.KV_TIMESTAMP_SOURCE.KV_TIMESTAMP_SOURCE_START_OF_EXPOSURE
        assert (info.planes, info.planeOffset, info.planeStride) == (0, (0, 0, 0, 0), (0, 0, 0, 0))
        infos.append(info)
    for before, after in zip(infos, infos[1:]):
        # At least one grid slot per frame number (more where the simulated camera, starved of
        # the processor on a busy machine, made its next frame at a later instant); the stream's
        # running time moves with it.
        assert (grid_slot(after.monotonicNs, GRID_PHASE, 30) - grid_slot(before.monotonicNs, GRID_PHASE, 30) >=
                after.sequence - before.sequence > 0)
        assert after.monotonicNs - before.monotonicNs == after.timestampNs - before.timestampNs
    last = infos[-1]
    assert repr(last) == ("KvFrameInfo(size=6144, sequence={}, timestampNs={}, monotonicNs={}, "
                          "timestampSource=KV_TIMESTAMP_SOURCE_START_OF_EXPOSURE, planes=0)".format(
                              last.sequence, last.timestampNs, last.monotonicNs))


def test_a_fetch_before_the_format_is_set_gives_an_empty_frame_and_an_unset_record(kv, camera):
    fmt = kv.KvGetFormatList(camera)[1][0]
    status, frame, info = kv.KvGetImageWithInfo(camera, 100, fmt)
    assert status == kv.KV_CAPTURE_RESULT.KV_OTHER_ERROR and frame.size == 0
    assert (info.size, info.sequence, info.timestampNs, info.monotonicNs) == (0, -1, -1, -1)
    assert info.timestampSource == kv.KV_TIMESTAMP_SOURCE.KV_TIMESTAMP_SOURCE_UNKNOWN and info.planes == 0


def test_the_serial_number_the_camera_reported(kv, camera):
    assert kv.KvGetSerialNumber(camera) == (0, "SN0001")

