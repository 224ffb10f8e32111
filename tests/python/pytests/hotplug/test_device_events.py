"""Device events in Python, in the "hotplug" world: the UVC camera "HD Webcam" at 1-1 (/dev/video0)
and a "Desk Camera" (DESK0003, port 1-3) that the launcher plugs and unplugs when the test writes
"plug" or "unplug" into the FIFO KAVELO_HOTPLUG_FIFO names. The callbacks run on a thread of the
module's own. A test waits for a camera's arrival before it unplugs it: one plugged and pulled at
once may leave before the library has seen it, and then neither event comes."""

import os
import threading

import pytest

LIMIT = 20  # seconds any event may take on a loaded machine


def control(command):
    with open(os.environ["KAVELO_HOTPLUG_FIFO"], "w") as fifo:
        fifo.write(command + "\n")


class Heard:
    """A callable that keeps the events it hears, the thread each came on, and what `also` returns."""

    def __init__(self, also=None):
        self.events = []
        self.threads = []
        self.results = []
        self.also = also
        self.changed = threading.Condition()

    def __call__(self, event):
        result = self.also(event) if self.also else None
        with self.changed:
            self.events.append(event)
            self.threads.append(threading.get_ident())
            self.results.append(result)
            self.changed.notify_all()

    def wait_for(self, count):
        with self.changed:
            self.changed.wait_for(lambda: len(self.events) >= count, LIMIT)
            return list(self.events)


def described(events):
    """The events heard, for a failure's message."""
    return [(str(e.kind), e.device.productName, e.device.node, e.device.usbLocation, e.device.index) for e in events]


@pytest.fixture
def listen(kv):
    """Registers callables for a test, and unregisters those still registered after it."""
    ids = []

    def add(callback):
        listener = kv.KvAddDeviceEventListener(callback)
        assert listener >= 1
        ids.append(listener)
        return listener

    yield add
    for listener in ids:
        kv.KvRemoveDeviceEventListener(listener)


def test_the_devices_present_as_records(kv):
    count, devices = kv.KvListDevices()
    assert count == 1
    camera = devices[0]
    assert camera.kind == kv.KvDeviceKind.Camera
    assert (camera.index, camera.productName, camera.node, camera.serial, camera.usbLocation) == (
        0, "HD Webcam", "/dev/video0", "SN0001", "1-1")
    assert camera.displayName == "HD Webcam (/dev/video0)"
    assert camera.productType == kv.KVCAM_PRODUCT_TYPE_GENERIC_CAMERA
    assert (camera.vendorId, camera.productId) == (0x046D, 0x0825)
    assert camera.bridgeType == kv.KvCypressDeviceType.None_
    assert "HD Webcam" in repr(camera)


def test_a_camera_that_comes_and_goes_on_a_thread_of_the_module(kv, listen):
    heard = Heard()
    listen(heard)
    control("plug")
    assert len(heard.wait_for(1)) == 1
    control("unplug")
    events = heard.wait_for(2)
    assert [e.kind for e in events] == [kv.KvDeviceEventKind.Added, kv.KvDeviceEventKind.Removed], described(events)
    for event in events:
        assert event.device.kind == kv.KvDeviceKind.Camera
        assert (event.device.productName, event.device.serial, event.device.usbLocation, event.device.index) == (
            "Desk Camera", "DESK0003", "1-3", 1)
    assert events[0].device.node == events[1].device.node
    assert threading.get_ident() not in heard.threads


def test_a_callback_lists_and_opens_the_camera_that_came(kv, listen):
    def use(event):
        count, devices = kv.KvListDevices()
        if event.kind != kv.KvDeviceEventKind.Added:
            return (count, None, None)
        camera = kv.KvInitialCameraDevice(event.device.index)
        opened = kv.KvOpen(camera)
        kv.KvClose(camera)
        return (count, opened, devices[-1].node)

    heard = Heard(use)
    listen(heard)
    control("plug")
    events = heard.wait_for(1)
    control("unplug")
    heard.wait_for(2)
    assert heard.results[0] == (2, 0, events[0].device.node)
    assert heard.results[1] == (1, None, None)


def test_an_exception_of_a_callback_is_unraisable_and_events_go_on(kv, listen, monkeypatch):
    reported = []
    monkeypatch.setattr("sys.unraisablehook", lambda report: reported.append(report.exc_type))

    def fail(event):
        raise ValueError("the callback failed")

    heard = Heard(lambda event: fail(event) if event.kind == kv.KvDeviceEventKind.Added else None)
    pace = Heard()
    listen(heard)
    listen(pace)
    control("plug")
    assert len(pace.wait_for(1)) == 1
    control("unplug")
    assert len(pace.wait_for(2)) == 2
    events = heard.wait_for(1)
    assert [e.kind for e in events] == [kv.KvDeviceEventKind.Removed]
    assert reported == [ValueError]


def test_a_callback_that_unregisters_itself_hears_no_more(kv, listen):
    listener = {}
    removed = []
    mine = Heard(lambda event: removed.append(kv.KvRemoveDeviceEventListener(listener["id"])))
    other = Heard()
    listener["id"] = listen(mine)
    listen(other)
    control("plug")
    assert len(other.wait_for(1)) == 1
    control("unplug")
    assert len(other.wait_for(2)) == 2
    assert len(mine.events) == 1
    assert removed == [0]
    assert kv.KvRemoveDeviceEventListener(listener["id"]) == -1


def test_refusals(kv):
    with pytest.raises(TypeError):
        kv.KvAddDeviceEventListener(42)
    with pytest.raises(TypeError):
        kv.KvAddDeviceEventListener(None)
    assert kv.KvRemoveDeviceEventListener(12345) == -1
    assert kv.KvRemoveDeviceEventListener(listenerId=0) == -1
