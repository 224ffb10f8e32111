"""Four UVC cameras: one whose driver cut its name inside a character, one whose name holds a byte
that is no UTF-8 (a driver writing Latin-1), and one offering BGRX, RGB and BGR frames and a frame
taller than wide. Every name reads as text, and every frame fits the buffer sized for its format."""

import numpy as np
import pytest

from conftest import expected_raw_frame, frame_number

CUT = "Caméra Büro frontale intégr"
LATIN1 = "Cam\ufffdra Latin-1"
NAMES = ["HD Webcam (/dev/video0)", CUT + " (/dev/video2)", "Raw Formats Cam (/dev/video4)",
         LATIN1 + " (/dev/video6)"]


@pytest.fixture
def open_camera(kv):
    opened = []

    def open_at(index):
        cam = kv.KvInitialCameraDevice(index)
        assert cam is not None and kv.KvOpen(cam) == 0
        opened.append(cam)
        return cam

    yield open_at
    for cam in opened:
        kv.KvStopStreaming(cam)
        kv.KvClose(cam)


def test_every_camera_is_listed_and_every_name_reads_as_text(kv):
    count, names = kv.KvDiscoverCameraDevices()
    assert count == 4
    assert list(names) == NAMES
    assert [names[i] for i in range(-4, 0)] == NAMES and NAMES[1] in names


@pytest.mark.parametrize("index,name,path", [(1, CUT, "/dev/video2"), (3, LATIN1, "/dev/video6")])
def test_a_camera_with_a_damaged_name_opens_and_works(kv, open_camera, index, name, path):
    cam = open_camera(index)
    assert kv.KvGetDeviceName(cam) == (0, name)
    assert kv.KvGetDevicePath(cam) == (0, path)
    status, formats = kv.KvGetFormatList(cam)
    assert status == 0 and (formats[0].width, formats[0].height) == (64, 48)
    assert kv.KvSetFormat(cam, formats[0]) == 0 and kv.KvStartStreaming(cam) == 0
    status, frame = kv.KvGetImage(cam, 3000, formats[0])
    assert status == kv.KV_SUCCESS and frame.size == 64 * 48 * 2


# (format name, width, height, bytes per pixel) of the third camera's formats, in the node's order:
# the library's own names, then two formats it passes through by their fourcc.
RAW = [("BGRX", 32, 16, 4), ("RGB", 32, 16, 3), ("BGR", 32, 16, 3), ("YUY2", 16, 64, 2),
       ("GREY", 32, 16, 1), ("BX24", 32, 16, 4)]


@pytest.mark.parametrize("index", range(len(RAW)), ids=[r[0] + "_%dx%d" % r[1:3] for r in RAW])
def test_raw_frames_arrive_whole_in_the_buffer_sized_for_their_format(kv, open_camera, index):
    cam = open_camera(2)
    status, formats = kv.KvGetFormatList(cam)
    assert status == 0
    assert [(kv.KvImageFormatName(f.format), f.width, f.height) for f in formats] == [r[:3] for r in RAW]
    name, width, height, depth = RAW[index]
    assert kv.KvSetFormat(cam, formats[index]) == 0 and kv.KvStartStreaming(cam) == 0
    status, frame = kv.KvGetImage(cam, 3000, formats[index])
    assert status == kv.KV_CAPTURE_RESULT.KV_SUCCESS
    assert frame.dtype == np.uint8 and frame.shape == (width * height * depth,)
    np.testing.assert_array_equal(frame, expected_raw_frame(frame.size, frame_number(frame)))


def test_a_passed_through_format_keeps_its_fourcc_through_the_module(kv, open_camera):
    cam = open_camera(2)
    grey = kv.KvGetFormatList(cam)[1][4]
    assert isinstance(grey.format, kv.KV_IMAGE_FORMAT) and int(grey.format) == 0x59455247
    assert kv.KvImageFormatFourcc(grey.format) == 0x59455247
    assert (kv.KvImageFormatName(grey.format), kv.KvImageFormatName(kv.KV_IMAGE_FORMAT_BGRX)) == ("GREY", "BGRX")
    status, entries = kv.KvGetFormatEntries(cam)
    assert status == 0 and [(e.format.format, e.interval) for e in entries][4] == (grey.format, (1, 30))
    assert repr(entries[4]) == "KvFormatEntry(GREY 32x16 1/30)"
    assert kv.KvSetFormatInterval(cam, grey, entries[4].interval) == 0
    status, details = kv.KvGetFormatDetails(cam, grey)
    assert status == 0
    assert (details.fourcc, details.bytesPerLine, details.sizeImage, details.pixelAspect) == \
        (0x59455247, 32, 32 * 16, (1, 1))


# The fourth camera's sizes as its driver gives them: (image format, type, the list, min, max, step).
FRAME_SIZES = [
    ("KV_IMAGE_FORMAT_YUY2", "KV_FRAME_SIZE_DISCRETE", [(64, 48), (16, 8), (0, 0)], (0, 0), (0, 0), (0, 0)),
    ("KV_IMAGE_FORMAT_MJPG", "KV_FRAME_SIZE_DISCRETE", [(128, 96), (640, 480)], (0, 0), (0, 0), (0, 0)),
    ("KV_IMAGE_FORMAT_NV12", "KV_FRAME_SIZE_STEPWISE", [], (16, 16), (640, 480), (8, 4)),
    (0x59455247, "KV_FRAME_SIZE_CONTINUOUS", [], (2, 2), (64, 64), (1, 1)),
]


@pytest.mark.parametrize("fmt,kind,discrete,smallest,largest,step", FRAME_SIZES,
                         ids=["YUY2", "MJPG", "NV12", "GREY"])
def test_frame_sizes_come_as_the_driver_gives_them(kv, open_camera, fmt, kind, discrete, smallest, largest, step):
    cam = open_camera(3)
    image_format = getattr(kv, fmt) if isinstance(fmt, str) else kv.KV_IMAGE_FORMAT(fmt)
    status, sizes = kv.KvGetFrameSizes(cam, image_format)
    assert status == 0 and isinstance(sizes, kv.KvFrameSizes)
    assert sizes.type == getattr(kv.KV_FRAME_SIZE_TYPE, kind)
    assert sizes.discrete == discrete and all(isinstance(size, kv.KvFrameSize) for size in sizes.discrete)
    assert (sizes.min, sizes.max, sizes.step) == (smallest, largest, step)
    assert [(size.width, size.height) for size in sizes.discrete] == discrete


def test_a_size_compares_as_its_width_and_height(kv, open_camera):
    cam = open_camera(0)
    first, second = kv.KvGetFrameSizes(cam, kv.KV_IMAGE_FORMAT_YUY2)[1].discrete[:2]
    assert first == (64, 48) and first != (48, 64) and first != second
    assert len({first, kv.KvGetFrameSizes(cam, kv.KV_IMAGE_FORMAT_YUY2)[1].discrete[0], second}) == 2
    assert repr(first) == "KvFrameSize(64x48)"


@pytest.mark.parametrize("opened,fmt", [(True, "KV_IMAGE_FORMAT_BGRX"), (False, "KV_IMAGE_FORMAT_YUY2")],
                         ids=["a format the camera lacks", "a camera not open"])
def test_a_refused_call_gives_the_failure_and_an_empty_record(kv, open_camera, opened, fmt):
    cam = open_camera(3) if opened else kv.KvInitialCameraDevice(3)
    status, sizes = kv.KvGetFrameSizes(cam, getattr(kv, fmt))
    assert status == -1
    assert sizes.type == kv.KV_FRAME_SIZE_TYPE.KV_FRAME_SIZE_DISCRETE and sizes.discrete == []
    assert (sizes.min, sizes.max, sizes.step) == ((0, 0), (0, 0), (0, 0))


def test_one_entry_of_the_format_list_is_the_lists_own(kv, open_camera):
    # The third camera, whose formats include two passed through by their fourcc.
    cam = open_camera(2)
    status, formats = kv.KvGetFormatList(cam)
    assert status == 0 and len(formats) == len(RAW)
    described = lambda f: (kv.KvImageFormatName(f.format), f.width, f.height, f.framerate)  # noqa: E731
    for index, listed in enumerate(formats):
        status, entry = kv.KvGetFormatAt(cam, index)
        assert status == 0 and described(entry) == described(listed), index
    # Beyond the list: refused, with a zero-filled record.
    status, entry = kv.KvGetFormatAt(cam, len(formats))
    assert status == -1 and (entry.width, entry.height, entry.format) == (0, 0, kv.KV_IMAGE_FORMAT_NONE)
    with pytest.raises(TypeError):
        kv.KvGetFormatAt(cam, -1)
