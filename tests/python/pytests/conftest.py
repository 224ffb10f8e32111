"""Shared fixtures of the Python tests. They run inside a simulated machine started by the
launcher (KAVELO_WORLD names it) against the installed package."""

import os

import numpy as np
import pytest

from world_folders import pytest_collection_modifyitems  # noqa: F401


@pytest.fixture(scope="session")
def kv():
    import pykavelosdk

    return pykavelosdk


@pytest.fixture(scope="session")
def world():
    return os.environ.get("KAVELO_WORLD", "")


def expected_raw_frame(size, number, seed=None):
    """The bytes of raw frame `number` of the fake camera: the frame number in bytes 0..7
    (little-endian), then byte i = (i + 7 * number + seed) mod 251."""
    seed = int(os.environ["KAVELO_FAKE_SEED"]) if seed is None else seed
    frame = (np.arange(size, dtype=np.int64) + 7 * (number % 251) + seed) % 251
    frame = frame.astype(np.uint8)
    frame[:8] = np.frombuffer(int(number).to_bytes(8, "little"), dtype=np.uint8)
    return frame


def expected_jpeg_frame(size, number, seed=None):
    """The bytes of JPEG frame `number` of the fake camera: "FF D8", the frame number in bytes 2..9,
    the raw frames' pattern up to the last two bytes, "FF D9"."""
    frame = expected_raw_frame(size, number, seed)
    frame[:2] = (0xFF, 0xD8)
    frame[2:10] = np.frombuffer(int(number).to_bytes(8, "little"), dtype=np.uint8)
    frame[-2:] = (0xFF, 0xD9)
    return frame


def frame_number(frame, jpeg=False):
    start = 2 if jpeg else 0
    return int.from_bytes(bytes(frame[start:start + 8]), "little")


def grid_slot(time_ns, phase_ns, fps):
    """The slot j of the fake camera's "monotonic-grid" (phase + floor(j * 1e9 / fps) ns) that
    `time_ns` is, or None when it lies on none."""
    slot = (time_ns - phase_ns) * fps // 10**9
    for near in (slot, slot + 1):
        if phase_ns + near * 10**9 // fps == time_ns:
            return near
    return None


@pytest.fixture
def camera(kv, world):
    """The first camera of the world, opened; closed afterwards."""
    if world not in ("uvc", "maker", "mipi"):
        pytest.skip("needs a world with a camera")
    cam = kv.KvInitialCameraDevice(0)
    assert cam is not None
    assert kv.KvOpen(cam) == 0
    yield cam
    kv.KvStopStreaming(cam)
    kv.KvClose(cam)
