"""Shared fixtures of the Python tests. They run inside a simulated machine started by the
launcher (KAVELO_WORLD names it) against the installed package."""

import os

import numpy as np
import pytest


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


# The folders named after a simulated world hold tests for that world only. Run anywhere else
# (outside the launcher, or in another world) they would skip or test the host instead, so the
# run fails before any test runs.
WORLD_FOLDERS = ("bare", "uvc", "maker", "mipi", "multi")


def pytest_collection_modifyitems(config, items):
    world = os.environ.get("KAVELO_WORLD", "")
    folders = {os.path.basename(os.path.dirname(str(item.fspath))) for item in items}
    strangers = sorted(f for f in folders & set(WORLD_FOLDERS) if f != world)
    if strangers:
        raise pytest.UsageError(
            "the tests of %s run in their simulated world (KAVELO_WORLD is %r here): run them through "
            "ctest (python.<world>, python.tool_pty.<world>) or kvtest_python_launcher <world>"
            % (", ".join(strangers), world))
