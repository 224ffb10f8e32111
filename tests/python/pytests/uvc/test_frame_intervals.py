"""Frame intervals as fractions through the module: each size of the camera's formats with the
driver's intervals, records that compare with (numerator, denominator), and the empty record of a
refused call."""


def test_each_size_gives_the_drivers_intervals_as_fractions(kv, camera):
    status, formats = kv.KvGetFormatList(camera)
    assert status == 0
    answers = {}
    for fmt in formats:
        status, intervals = kv.KvGetFrameIntervals(camera, fmt)
        assert status == 0 and isinstance(intervals, kv.KvFrameIntervals)
        assert intervals.type == kv.KV_FRAME_INTERVAL_TYPE.KV_FRAME_INTERVAL_DISCRETE
        assert (intervals.min, intervals.max, intervals.step) == ((0, 0), (0, 0), (0, 0))
        answers[(fmt.format.name, fmt.width, fmt.height)] = [(i.numerator, i.denominator) for i in intervals.discrete]
    assert answers == {
        ("KV_IMAGE_FORMAT_YUY2", 64, 48): [(1, 30), (1, 15)],
        ("KV_IMAGE_FORMAT_YUY2", 16, 8): [(1, 30)],
        ("KV_IMAGE_FORMAT_YUY2", 0, 0): [(1, 30)],
        ("KV_IMAGE_FORMAT_BGRA", 32, 16): [(1, 30)],
        ("KV_IMAGE_FORMAT_MJPG", 128, 96): [(1, 30)],
        ("KV_IMAGE_FORMAT_MJPG", 640, 480): [(1, 30)],
    }


def test_an_interval_compares_as_its_fraction(kv, camera):
    fmt = kv.KvGetFormatList(camera)[1][0]
    first, second = kv.KvGetFrameIntervals(camera, fmt)[1].discrete
    assert first == (1, 30) and first != (30, 1) and first != second and second == (1, 15)
    assert first == kv.KvGetFrameIntervals(camera, fmt)[1].discrete[0]
    assert len({first, kv.KvGetFrameIntervals(camera, fmt)[1].discrete[0], second}) == 2
    assert repr(first) == "KvFrameInterval(1/30)"


def test_a_camera_not_open_gives_the_failure_and_an_empty_record(kv, camera):
    fmt = kv.KvGetFormatList(camera)[1][0]
    closed = kv.KvInitialCameraDevice(0)
    status, intervals = kv.KvGetFrameIntervals(closed, fmt)
    assert status == -1
    assert intervals.type == kv.KV_FRAME_INTERVAL_TYPE.KV_FRAME_INTERVAL_DISCRETE and intervals.discrete == []
    assert (intervals.min, intervals.max, intervals.step) == ((0, 0), (0, 0), (0, 0))
