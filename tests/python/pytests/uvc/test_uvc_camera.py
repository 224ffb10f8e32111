"""A simulated UVC camera through the module: discovery, identity, formats, frames byte-equal to
what the camera sent, the buffer-capacity refusal, and the maker-only functions refusing it."""

import numpy as np
import pytest

from conftest import expected_jpeg_frame, expected_raw_frame, frame_number

# (width, height, frame rate, format name) as the camera's node offers them.
FORMATS = [(64, 48, 30, "KV_IMAGE_FORMAT_YUY2"), (64, 48, 15, "KV_IMAGE_FORMAT_YUY2"),
           (16, 8, 30, "KV_IMAGE_FORMAT_YUY2"), (0, 0, 30, "KV_IMAGE_FORMAT_YUY2"),
           (32, 16, 30, "KV_IMAGE_FORMAT_BGRA"), (128, 96, 30, "KV_IMAGE_FORMAT_MJPG"),
           (640, 480, 30, "KV_IMAGE_FORMAT_MJPG")]
YUY2_64, YUY2_16, YUY2_0, BGRA_32, MJPG_128, MJPG_640 = 0, 2, 3, 4, 5, 6


@pytest.fixture
def formats(kv, camera):
    status, listed = kv.KvGetFormatList(camera)
    assert status == 0
    return listed


def stream(kv, camera, fmt):
    assert kv.KvSetFormat(camera, fmt) == 0
    assert kv.KvStartStreaming(camera) == 0


def test_discovery_lists_the_camera(kv):
    count, names = kv.KvDiscoverCameraDevices()
    assert count == 1 and isinstance(names, kv.KvStringList)
    assert list(names) == ["HD Webcam (/dev/video0)"]


def test_identity(kv, camera):
    assert kv.KvGetDeviceName(camera) == (0, "HD Webcam")
    assert kv.KvGetDevicePath(camera) == (0, "/dev/video0")
    assert kv.KvGetDeviceInterfaceType(camera) == (0, kv.KV_CAMERA_INTERFACE_TYPE.INTERFACE_USB)
    assert kv.KvGetDeviceProductType(camera) == (0, kv.KV_CAMERA_PRODUCT_TYPE.KVCAM_PRODUCT_TYPE_GENERIC_CAMERA)
    assert kv.KvGetHardwareID(camera) == (0, "vid_046d&pid_0825")
    assert kv.KvGetUSBDeviceSpeed(camera) == (0, kv.KV_USB_DEVICE_SPEED.USB_DEVICE_SPEED_HIGH)
    assert kv.KvIsKaveloCamera(camera) == -1


def test_each_creation_is_a_new_camera_object(kv):
    first, second = kv.KvInitialCameraDevice(0), kv.KvInitialCameraDevice(0)
    assert isinstance(first, kv.KvCamera) and first is not second
    assert kv.KvInitialCameraDevice(1) is None


def test_format_list_is_read_only_records_in_the_nodes_order(kv, formats):
    assert [(f.width, f.height, f.framerate, f.format.name) for f in formats] == FORMATS
    assert all(type(f) is kv.KvFormat and type(f.format) is kv.KV_IMAGE_FORMAT for f in formats)
    with pytest.raises(AttributeError):
        formats[0].width = 1


def test_frames_are_fresh_arrays_byte_equal_to_the_sent_frames(kv, camera, formats):
    stream(kv, camera, formats[YUY2_64])
    previous = -1
    for _ in range(3):
        status, frame = kv.KvGetImage(camera, 3000, formats[YUY2_64])
        assert status == kv.KV_CAPTURE_RESULT.KV_SUCCESS and type(status) is kv.KV_CAPTURE_RESULT
        # Cut to the delivered 2 bytes per pixel, though the buffer held 3.
        assert frame.dtype == np.uint8 and frame.shape == (64 * 48 * 2,)
        assert frame.flags.owndata and frame.base is None
        number = frame_number(frame)
        assert number > previous
        previous = number
        np.testing.assert_array_equal(frame, expected_raw_frame(frame.size, number))


def test_bgra_frames_size_the_buffer_at_four_bytes_per_pixel(kv, camera, formats):
    stream(kv, camera, formats[BGRA_32])
    status, frame = kv.KvGetImage(camera, 3000, formats[BGRA_32])
    assert status == kv.KV_SUCCESS and frame.size == 32 * 16 * 4
    np.testing.assert_array_equal(frame, expected_raw_frame(frame.size, frame_number(frame)))


def test_mjpg_frames_are_as_long_as_the_compressed_frame(kv, camera, formats):
    stream(kv, camera, formats[MJPG_128])
    status, frame = kv.KvGetImage(camera, 3000, formats[MJPG_128])
    assert status == kv.KV_SUCCESS and frame.size == 128 * 96 // 4
    assert bytes(frame[:2]) == b"\xff\xd8" and bytes(frame[-2:]) == b"\xff\xd9"


@pytest.mark.parametrize("small", [YUY2_16, YUY2_0], ids=["smaller", "zero-sized"])
def test_a_frame_that_does_not_fit_the_buffer_is_refused(kv, camera, formats, small):
    stream(kv, camera, formats[YUY2_64])
    status, frame = kv.KvGetImage(camera, 3000, formats[small])
    assert status == kv.KV_CAPTURE_RESULT.KV_OTHER_ERROR
    assert frame.dtype == np.uint8 and frame.shape == (0,)
    # The stream goes on: a buffer that fits gets the next frame.
    status, frame = kv.KvGetImage(camera, 3000, formats[YUY2_64])
    assert status == kv.KV_SUCCESS and frame.size == 64 * 48 * 2


# (format streamed, format asked for): frames are never handed out under another format's name
# or size, whether or not they would fit the buffer the asked format makes.
OTHER_FORMATS = [(YUY2_64, MJPG_128), (YUY2_64, BGRA_32), (MJPG_128, MJPG_640), (MJPG_128, YUY2_64),
                 (BGRA_32, YUY2_64)]


@pytest.mark.parametrize("fetch", ["KvGetImage", "KvGetImageWithInfo"])
@pytest.mark.parametrize("streamed,asked", OTHER_FORMATS)
def test_a_fetch_asked_for_another_format_than_the_streams_is_refused_and_says_why(kv, camera, formats, streamed,
                                                                                  asked, fetch):
    stream(kv, camera, formats[streamed])
    lines = []
    kv.KvSetLogCallback(lambda level, line: lines.append(line))
    try:
        answer = getattr(kv, fetch)(camera, 3000, formats[asked])
    finally:
        kv.KvClearLogCallback()
    assert answer[0] == kv.KV_CAPTURE_RESULT.KV_OTHER_ERROR and answer[1].shape == (0,)
    want, got = formats[asked], formats[streamed]
    assert any("[%s]" % fetch in line and "streams" in line and "%dx%d" % (got.width, got.height) in line
               and "%dx%d" % (want.width, want.height) in line for line in lines), lines
    # The stream goes on: asked for its own format, the next fetch gets a frame.
    assert getattr(kv, fetch)(camera, 3000, formats[streamed])[0] == kv.KV_SUCCESS


def test_a_fetch_asked_for_the_streams_format_at_another_rate_gets_its_frame(kv, camera, formats):
    stream(kv, camera, formats[0])  # 64 x 48 at 30 fps
    status, frame = kv.KvGetImage(camera, 3000, formats[1])  # the same at 15 fps
    assert status == kv.KV_SUCCESS and frame.size == 64 * 48 * 2


def test_fetch_without_stream_fails_with_an_empty_array(kv, camera, formats):
    status, frame = kv.KvGetImage(camera, 10, formats[YUY2_64])
    assert status == kv.KV_CAPTURE_RESULT.KV_OTHER_ERROR and frame.shape == (0,)


def test_fetch_with_none_camera(kv, formats):
    status, frame = kv.KvGetImage(None, 10, formats[0])
    assert status == kv.KV_CAPTURE_RESULT.KV_OTHER_ERROR and frame.shape == (0,)


def test_uvc_property_read_passes_the_library_status(kv, camera):
    # The node has no controls: the library's -1 comes through unchanged.
    assert kv.KvGetUVCImageProcessing(camera, kv.KV_UVC_IMAGE_PROPERTIES.UVC_IMAGE_BRIGHTNESS) == (-1, 0, 0)


@pytest.mark.parametrize("call,expected", [
    ("KvGetISPImageProcessing(cam, ISP_IMAGE_GAMMA)", (-1, 0, 0)),
    ("KvGetISPImageProcessingRange(cam, ISP_IMAGE_GAMMA)", (-1, 0, 0, 0, 0)),
    ("KvGetCurrentGain(cam)", (-1, 0)),
    ("KvGenericI2CRead(cam, 0x50, 2, 0, 2)", (-1, 0)),
    ("KvSetISPImageProcessing(cam, ISP_IMAGE_GAMMA, 5)", -1),
])
def test_maker_functions_refuse_a_generic_camera(kv, camera, call, expected):
    assert eval(call, dict(vars(kv), cam=camera)) == expected


@pytest.mark.parametrize("function", ["KvGetIMUAccData", "KvGetIMUGyrData"])
def test_imu_reads_on_a_camera_without_imu(kv, camera, function):
    status, samples = getattr(kv, function)(camera, kv.KV_IMU_SELF_TEST_MODE.NORMAL)
    assert status == -1 and samples.dtype == np.float32 and samples.size == 0


# A small frame's memory goes straight back to the allocator; the 640 x 480 MJPG buffer (921,600
# bytes) is large enough to be kept for the next frame and is cut to the compressed frame.
RECYCLED = [(YUY2_64, False), (MJPG_640, True)]


@pytest.mark.parametrize("index, jpeg", RECYCLED, ids=["small", "recycled"])
def test_frames_kept_by_the_caller_are_never_overwritten(kv, camera, formats, index, jpeg):
    # Frame memory is recycled once an array is gone; arrays still held keep their own bytes, also
    # those fetched right after a frame was dropped.
    stream(kv, camera, formats[index])
    fetch = lambda: kv.KvGetImage(camera, 3000, formats[index])[1]
    kept = [fetch() for _ in range(3)]
    for _ in range(4):
        dropped = fetch()
        del dropped
    kept.append(fetch())
    for _ in range(2):
        dropped = fetch()
        del dropped
        kept += [fetch(), fetch()]
    numbers = [frame_number(frame, jpeg) for frame in kept]
    assert numbers == sorted(set(numbers))
    expected = expected_jpeg_frame if jpeg else expected_raw_frame
    for frame, number in zip(kept, numbers):
        np.testing.assert_array_equal(frame, expected(frame.size, number))


@pytest.mark.parametrize("growth", [3, 15])
@pytest.mark.parametrize("index", [YUY2_64, MJPG_640], ids=["small", "recycled"])
def test_a_frame_array_can_grow_like_any_array(kv, camera, formats, index, growth):
    stream(kv, camera, formats[index])
    kv.KvGetImage(camera, 3000, formats[index])  # dropped: its memory, when kept, is the next frame's
    frame = kv.KvGetImage(camera, 3000, formats[index])[1]
    original = frame.copy()
    frame.resize(original.size * growth, refcheck=False)
    np.testing.assert_array_equal(frame[:original.size], original)
    assert not frame[original.size:].any()
