"""dma-buf frames of the maker's MIPI camera: KvGetImageFd gives a KvImageFd that owns the frame's
descriptor; every way of ending it (close, with, release, destruction, the camera closed first,
detach and os.close) leaves no descriptor open, and one ended is never closed twice."""

import gc
import os

import pytest

from conftest import expected_raw_frame, frame_number, grid_slot


def open_descriptors():
    return set(os.listdir("/proc/self/fd"))


def start_streaming(kv, world, monkeypatch, defaults=""):
    """The MIPI camera streaming frames in dma-buf memory, its fake camera given `defaults` too."""
    if world != "mipi":
        pytest.skip("needs the MIPI world")
    monkeypatch.setenv("KVFAKE_DEFAULTS", "v4l2src, seed=(uint){}, dmabuf=(boolean)true{}".format(
        os.environ["KAVELO_FAKE_SEED"], defaults))
    cam = kv.KvInitialCameraDevice(0)
    assert kv.KvOpen(cam) == 0
    status, formats = kv.KvGetFormatList(cam)
    assert status == 0 and formats
    assert kv.KvSetFormat(cam, formats[0]) == 0
    assert kv.KvStartStreaming(cam) == 0
    return cam


@pytest.fixture
def streaming(kv, world, monkeypatch):
    """The MIPI camera streaming frames in dma-buf memory; stopped and closed afterwards."""
    cam = start_streaming(kv, world, monkeypatch)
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


GRID_PHASE = 54321  # ns on CLOCK_MONOTONIC: the grid the fake camera makes its frames on


@pytest.fixture
def streaming_on_grid(kv, world, monkeypatch):
    """The camera making its frames on the grid, rows 8 bytes wider than UYVY's 128 (a video meta
    describes them), its capture node streamed; stopped and closed afterwards."""
    cam = start_streaming(kv, world, monkeypatch, ", monotonic-grid=(gint64){}, stride-padding=(uint)8, "
                          "stream-on=(boolean)true".format(GRID_PHASE))
    yield cam
    kv.KvStopStreaming(cam)
    kv.KvClose(cam)


def test_a_frame_comes_with_its_record_and_layout(kv, streaming_on_grid):
    answers = [kv.KvGetImageFdWithInfo(streaming_on_grid, 5000) for _ in range(2)]
    for status, frame, info in answers:
        with frame:
            assert status == kv.KV_CAPTURE_RESULT.KV_SUCCESS and type(info) is kv.KvFrameInfo
            assert info.sequence == frame_number(os.pread(frame.fileno(), 8, 0))
            assert info.size == 136 * 48
            assert (info.planes, info.planeOffset, info.planeStride) == (1, (0, 0, 0, 0), (136, 0, 0, 0))
            assert grid_slot(info.monotonicNs, GRID_PHASE, 30) is not None, info
            # The capture node's answer (the simulated node stamps the start of exposure).
            assert info.timestampSource == kv.KV_TIMESTAMP_SOURCE.KV_TIMESTAMP_SOURCE_START_OF_EXPOSURE
    first, second = answers[0][2], answers[1][2]
    # A later slot for a later number (further on where the simulated camera was starved of the
    # processor on a busy machine).
    assert (grid_slot(second.monotonicNs, GRID_PHASE, 30) - grid_slot(first.monotonicNs, GRID_PHASE, 30) >=
            second.sequence - first.sequence > 0)
    assert repr(second) == ("KvFrameInfo(size=6528, sequence={}, timestampNs={}, monotonicNs={}, "
                            "timestampSource=KV_TIMESTAMP_SOURCE_START_OF_EXPOSURE, planes=1, planeOffset=(0,), "
                            "planeStride=(136,))".format(second.sequence, second.timestampNs, second.monotonicNs))


def test_a_fetch_with_its_record_that_gets_no_frame_gives_none_twice(kv, streaming):
    kv.KvStopStreaming(streaming)
    before = open_descriptors()
    assert kv.KvGetImageFdWithInfo(streaming, 50) == (kv.KV_CAPTURE_RESULT.KV_OTHER_ERROR, None, None)
    assert open_descriptors() - before == set()
