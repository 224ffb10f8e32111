"""Frames with their record: the camera's sequence number and the capture time, and the record of
a fetch that failed."""

import numpy as np

from conftest import expected_raw_frame, frame_number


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


def test_a_fetch_before_the_format_is_set_gives_an_empty_frame_and_an_unset_record(kv, camera):
    fmt = kv.KvGetFormatList(camera)[1][0]
    status, frame, info = kv.KvGetImageWithInfo(camera, 100, fmt)
    assert status == kv.KV_CAPTURE_RESULT.KV_OTHER_ERROR and frame.size == 0
    assert (info.size, info.sequence, info.timestampNs) == (0, -1, -1)


def test_the_serial_number_the_camera_reported(kv, camera):
    assert kv.KvGetSerialNumber(camera) == (0, "SN0001")

