"""dma-buf frames of the maker's MIPI camera: KvGetImageFd gives a KvImageFd that owns the frame's
descriptor; every way of ending it (close, with, release, destruction, the camera closed first,
detach and os.close) leaves no descriptor open, and one ended is never closed twice."""

import gc
import os

import pytest

from conftest import expected_raw_frame, frame_number


def open_descriptors():
    return set(os.listdir("/proc/self/fd"))


@pytest.fixture
def streaming(kv, world, monkeypatch):
    """The MIPI camera streaming frames in dma-buf memory; stopped and closed afterwards."""
    if world != "mipi":
        pytest.skip("needs the MIPI world")
    monkeypatch.setenv("KVFAKE_DEFAULTS", "v4l2src, seed=(uint){}, dmabuf=(boolean)true".format(
        os.environ["KAVELO_FAKE_SEED"]))
    cam = kv.KvInitialCameraDevice(0)
    assert kv.KvOpen(cam) == 0
    status, formats = kv.KvGetFormatList(cam)
    assert status == 0 and formats
    assert kv.KvSetFormat(cam, formats[0]) == 0
    assert kv.KvStartStreaming(cam) == 0
    yield cam
    kv.KvStopStreaming(cam)
    kv.KvClose(cam)


def next_frame(kv, cam):
    status, frame = kv.KvGetImageFd(cam, 5000)
    assert status == kv.KV_CAPTURE_RESULT.KV_SUCCESS and type(frame) is kv.KvImageFd
    return frame


def test_the_descriptor_holds_the_frame_and_is_no_standard_one(kv, streaming):
    with next_frame(kv, streaming) as frame:
        fd = frame.fileno()
        assert fd > 2 and not frame.closed
        head = os.pread(fd, 64, 0)
        number = frame_number(head)
        assert head == expected_raw_frame(64, number).tobytes()
        assert repr(frame) == "<KvImageFd fd={}>".format(fd)
    assert frame.closed and repr(frame) == "<KvImageFd closed>"


def end_by_close(kv, cam, frame):
    assert frame.close() == 0


def end_by_with(kv, cam, frame):
    with frame as held:
        assert held is frame


def end_by_release(kv, cam, frame):
    assert kv.KvReleaseImageFd(cam, frame) == 0


def end_by_destruction(kv, cam, frame):
    del frame
    gc.collect()


def end_by_detach(kv, cam, frame):
    os.close(frame.detach())


# The streaming pipeline opens and closes descriptors of its own meanwhile: a leak shows as one
# more open descriptor per frame, over many frames.
CYCLES = 20
PIPELINE_CHURN = 5


def descriptors_left_by(kv, cam, cycle):
    for _ in range(PIPELINE_CHURN):  # the pipeline's buffers are all made by now
        next_frame(kv, cam).close()
    before = len(open_descriptors())
    for _ in range(CYCLES):
        cycle()
    gc.collect()
    return len(open_descriptors()) - before


@pytest.mark.parametrize("end", [end_by_close, end_by_with, end_by_release, end_by_destruction, end_by_detach],
                         ids=lambda end: end.__name__[4:])
def test_every_way_of_ending_a_frame_leaves_no_descriptor_open(kv, streaming, end):
    def cycle():
        frame = next_frame(kv, streaming)
        os.fstat(frame.fileno())
        end(kv, streaming, frame)

    assert descriptors_left_by(kv, streaming, cycle) < PIPELINE_CHURN


def test_frames_held_together_are_distinct_and_all_released(kv, streaming):
    def cycle():
        frames = [next_frame(kv, streaming) for _ in range(3)]
        numbers = [frame_number(os.pread(f.fileno(), 8, 0)) for f in frames]
        assert len({f.fileno() for f in frames}) == 3 and numbers == sorted(numbers)
        assert all(f.close() == 0 for f in frames)

    assert descriptors_left_by(kv, streaming, cycle) < PIPELINE_CHURN


def test_a_frame_held_past_the_cameras_close_is_closed_by_the_module(kv, streaming):
    frame = next_frame(kv, streaming)
    before = open_descriptors() - {str(frame.fileno())}
    assert kv.KvStopStreaming(streaming) == 0 and kv.KvClose(streaming) == 0
    assert frame.close() == -1  # the library no longer takes it back
    assert frame.closed
    assert open_descriptors() - before == set()  # the closed pipeline opens nothing meanwhile


def test_an_ended_frame_is_never_handed_back_twice(kv, streaming):
    frame = next_frame(kv, streaming)
    assert frame.close() == 0
    # The number may now name another open file: none of these may close it.
    reused = os.open("/dev/null", os.O_RDONLY)
    try:
        assert frame.close() == 0
        assert kv.KvReleaseImageFd(streaming, frame) == -1
        with pytest.raises(ValueError):
            frame.fileno()
        with pytest.raises(ValueError):
            frame.detach()
        os.fstat(reused)
    finally:
        os.close(reused)


def test_a_failed_fetch_gives_none_and_no_descriptor(kv, streaming):
    kv.KvStopStreaming(streaming)
    before = open_descriptors()
    status, frame = kv.KvGetImageFd(streaming, 50)
    assert status != kv.KV_CAPTURE_RESULT.KV_SUCCESS and frame is None
    assert open_descriptors() - before == set()


@pytest.mark.parametrize("given", [None, 7, -1], ids=["None", "a number", "minus one"])
def test_only_a_frame_object_is_handed_back(kv, streaming, given):
    with pytest.raises(TypeError):
        kv.KvReleaseImageFd(streaming, given)
