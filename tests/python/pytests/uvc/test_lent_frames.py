"""Frames lent without a copy: a KvLentFrame holds the capture's own memory, numpy arrays over it
share that memory and keep it while they live, and a with block or close() gives the frame back
once no array is left."""

import gc

import numpy as np
import pytest

from conftest import expected_raw_frame, frame_number

# How many frames one camera lends at once (KV_MAX_LENT_IMAGES of the header).
MOST_LENT = 8


def start(kv, camera):
    fmt = kv.KvGetFormatList(camera)[1][0]
    assert (fmt.width, fmt.height) == (64, 48)
    assert kv.KvSetFormat(camera, fmt) == 0 and kv.KvStartStreaming(camera) == 0
    return fmt


def lend(kv, camera):
    status, frame = kv.KvLendImage(camera, 2000)
    assert status == kv.KV_CAPTURE_RESULT.KV_SUCCESS and frame is not None
    return frame


def address(array):
    return array.__array_interface__["data"][0]


def test_an_array_over_a_lent_frame_is_its_memory_read_only_and_not_a_copy(kv, camera):
    fmt = start(kv, camera)
    with lend(kv, camera) as frame:
        assert not frame.closed
        assert frame.size == len(frame) == frame.info.size == 64 * 48 * 2
        assert (frame.format.width, frame.format.height, frame.format.format) == (fmt.width, fmt.height, fmt.format)
        first, second = frame.array(), frame.array()
        assert first.dtype == np.uint8 and first.shape == (frame.size,)
        # Both arrays are views of the one lent memory: nothing was copied for either.
        assert address(first) == address(second) and np.shares_memory(first, second)
        assert not first.flags.writeable and not first.flags.owndata
        with pytest.raises(ValueError):
            first[0] = 1
        assert frame.info.sequence == frame_number(first)
        assert np.array_equal(first, expected_raw_frame(frame.size, frame_number(first)))
        # A view reshaped is the same memory still.
        assert address(first.reshape(48, 128)) == address(first)
    assert frame.closed
    with pytest.raises(ValueError):
        frame.array()


def test_a_lent_frame_keeps_its_bytes_while_more_frames_are_fetched(kv, camera):
    fmt = start(kv, camera)
    held = [lend(kv, camera) for _ in range(3)]
    arrays = [frame.array() for frame in held]
    numbers = [frame.info.sequence for frame in held]
    for _ in range(6):
        status, copied = kv.KvGetImage(camera, 2000, fmt)
        assert status == kv.KV_CAPTURE_RESULT.KV_SUCCESS and frame_number(copied) > numbers[-1]
    for array, number in zip(arrays, numbers):
        assert frame_number(array) == number
        assert np.array_equal(array, expected_raw_frame(array.size, number))
    for frame in held:
        assert frame.close() == 0
        assert frame.close() == -1


def test_an_array_keeps_the_frame_lent_until_it_goes(kv, camera):
    start(kv, camera)
    arrays = []
    for _ in range(MOST_LENT):
        with lend(kv, camera) as frame:
            arrays.append(frame.array())
    # Every frame was closed, but each array still holds its loan: the camera lends no more.
    status, frame = kv.KvLendImage(camera, 100)
    assert (status, frame) == (kv.KV_CAPTURE_RESULT.KV_OTHER_ERROR, None)
    assert all(np.array_equal(array, expected_raw_frame(array.size, frame_number(array))) for array in arrays)
    # The last array of one frame gone: its loan is back, and the camera lends one more.
    arrays.pop()
    gc.collect()
    with lend(kv, camera) as frame:
        assert frame.info.sequence > frame_number(arrays[-1])
    del arrays
    gc.collect()
    held = [lend(kv, camera) for _ in range(MOST_LENT)]
    assert kv.KvReturnImage(held[0]) == 0 and held[0].closed
    assert kv.KvReturnImage(held[0]) == -1
    with pytest.raises(TypeError):
        kv.KvReturnImage(None)
    for frame in held:
        frame.close()


def test_a_lent_frame_outlives_the_stop_and_the_close_of_its_camera(kv, camera):
    start(kv, camera)
    frame = lend(kv, camera)
    array = frame.array()
    number = frame.info.sequence
    assert kv.KvStopStreaming(camera) == 0
    assert kv.KvClose(camera) == 0
    assert frame_number(array) == number
    assert np.array_equal(array, expected_raw_frame(array.size, number))
    assert frame.close() == 0
    assert np.array_equal(array, expected_raw_frame(array.size, number))
