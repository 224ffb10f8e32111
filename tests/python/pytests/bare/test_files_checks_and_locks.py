"""The functions added after the first 78, on a machine without cameras: the version, the guarded
output and record files, the image checks of files and of bytes, the write locks as context
managers, and the writes that take a progress callable."""

import errno
import os
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest


def test_sdk_version_is_three_numbers(kv):
    assert re.fullmatch(r"\d+\.\d+\.\d+", kv.KvGetSDKVersion())


# ---- queries of a null camera: the failure code and zeroed results ----

@pytest.mark.parametrize("call,expected", [
    (lambda kv: kv.KvGetSerialNumber(None), (-1, "")),
    (lambda kv: kv.KvGetThroughPutRange(None), (-1, 0, 0)),
    (lambda kv: kv.KvGetMaxFPSRange(None), (-1, 0, 0)),
    (lambda kv: kv.KvGetCameraWriter(None), (-1, "")),
    (lambda kv: kv.KvGetSensorFormat(None), (-1, 0, 0, "")),
    (lambda kv: kv.KvCheckProduct(None), (-1, "", "")),
    (lambda kv: kv.KvIsISPImageProcessingSupported(None, kv.KV_ISP_IMAGE_PROPERTIES.ISP_IMAGE_BRIGHTNESS), (-1, False)),
    # A failed read names no mode property: ISP_IMAGE_PROP_MAX, not the member of value 0.
    (lambda kv: kv.KvGetISPImageProcessingReadOnly(None, kv.KV_ISP_IMAGE_PROPERTIES.ISP_IMAGE_EXPOSURE_TIME),
     (-1, False, "ISP_IMAGE_PROP_MAX")),
], ids=["serial", "throughput range", "fps range", "writer", "sensor format", "product", "isp supported",
        "isp read-only"])
def test_a_null_camera_answers_the_failure(kv, call, expected):
    answer = call(kv)
    named = tuple(a.name if hasattr(a, "name") else a for a in answer)
    assert named == expected


# ---- output and record files ----

def test_output_file_is_a_binary_file_object_that_empties_the_file(kv, tmp_path):
    path = tmp_path / "out.bin"
    path.write_bytes(b"old contents")
    status, out = kv.KvOpenOutputFile(path)
    assert status == 0
    with out:
        out.write(b"\x00\xffnew")
    assert path.read_bytes() == b"\x00\xffnew"


@pytest.mark.parametrize("make,expected", [
    (lambda d: d / "missing" / "out.bin", errno.ENOENT),
    (lambda d: d, errno.EISDIR),
    # A FIFO without a reader is refused at once instead of waiting for one.
    (lambda d: (os.mkfifo(d / "fifo"), d / "fifo")[1], errno.ENXIO),
], ids=["missing folder", "folder", "fifo without reader"])
def test_output_file_refusals_answer_the_errno_value(kv, tmp_path, make, expected):
    assert kv.KvOpenOutputFile(make(tmp_path)) == (expected, None)


def test_records_land_after_what_the_file_object_buffered(kv, tmp_path):
    path = tmp_path / "history.log"
    path.write_bytes(b"first\n")
    status, log = kv.KvOpenAppendFile(str(path), 0o600)
    assert status == 0
    with log:
        log.write(b"buffered\n")
        assert kv.KvAppendRecord(log, "second\n") == 0
        assert kv.KvAppendRecord(log.fileno(), b"third\n") == 0
    assert path.read_bytes() == b"first\nbuffered\nsecond\nthird\n"


def test_a_new_record_file_takes_the_given_mode(kv, tmp_path):
    path = tmp_path / "new.log"
    status, log = kv.KvOpenAppendFile(os.fsencode(path), 0o600)
    log.close()
    assert status == 0 and (path.stat().st_mode & 0o777) == 0o600


@pytest.mark.parametrize("target", ["history.log", None, 2.0], ids=["path", "None", "float"])
def test_a_record_goes_to_a_descriptor_or_file_object_only(kv, target):
    with pytest.raises(TypeError):
        kv.KvAppendRecord(target, "line\n")


def test_a_record_to_a_closed_descriptor_answers_ebadf(kv, tmp_path):
    status, log = kv.KvOpenAppendFile(tmp_path / "x.log")
    fd = log.fileno()
    log.close()
    assert kv.KvAppendRecord(fd, "lost\n") == errno.EBADF


# ---- image checks ----

NOT_AN_IMAGE = b"this is no firmware image\n" * 4


@pytest.mark.parametrize("make,problem", [
    (lambda d: d / "missing.img", "missing.img"),
    (lambda d: d, "is a directory, not an image file"),
    (lambda d: (d / "empty.img").write_bytes(b"") and None or d / "empty.img", "empty"),
    (lambda d: (d / "text.img").write_bytes(NOT_AN_IMAGE) and None or d / "text.img",
     "not a firmware image the library knows"),
], ids=["missing", "folder", "empty", "unknown bytes"])
def test_an_unusable_file_is_minus_one_with_the_problem(kv, tmp_path, make, problem):
    status, info = kv.KvCheckFirmwareImage(make(tmp_path))
    assert status == -1 and problem in info.problem
    assert info.kind == kv.KvFirmwareImageKind.Unknown and info.writeSize == 0


@pytest.mark.parametrize("as_path", [str, os.fsencode, pathlib.Path], ids=["str", "bytes", "PathLike"])
def test_every_path_form_reads_the_same_file(kv, tmp_path, as_path):
    path = tmp_path / "text.img"
    path.write_bytes(NOT_AN_IMAGE)
    status, info = kv.KvCheckFirmwareImage(as_path(path))
    assert (status, info.fileSize) == (-1, len(NOT_AN_IMAGE))


@pytest.mark.parametrize("wrap", [bytes, bytearray, memoryview, lambda b: np.frombuffer(b, dtype=np.uint8)],
                         ids=["bytes", "bytearray", "memoryview", "uint8 array"])
def test_bytes_are_judged_as_the_file_holding_them(kv, tmp_path, wrap):
    path = tmp_path / "text.img"
    path.write_bytes(NOT_AN_IMAGE)
    read_status, image, read_problem = kv.KvReadFirmwareImageFile(path)
    assert (read_status, image, read_problem) == (0, NOT_AN_IMAGE, "")
    of_file, of_bytes = kv.KvCheckFirmwareImage(path)[1], kv.KvCheckFirmwareImageData(wrap(image))[1]
    assert (of_bytes.fileSize, of_bytes.problem, of_bytes.kind) == (of_file.fileSize, of_file.problem, of_file.kind)


@pytest.mark.parametrize("image", ["text", [1, 2, 3], np.zeros(4, dtype=np.float32), None],
                         ids=["str", "list", "float array", "None"])
def test_an_image_that_is_no_byte_buffer_matches_no_function(kv, image):
    with pytest.raises(TypeError):
        kv.KvCheckFirmwareImageData(image)


def test_reading_an_empty_image_file_says_why(kv, tmp_path):
    (tmp_path / "empty.img").write_bytes(b"")
    status, image, problem = kv.KvReadFirmwareImageFile(tmp_path / "empty.img")
    assert (status, image) == (-1, b"") and "empty" in problem


def test_a_camera_check_of_a_null_camera_writes_nothing_and_fails(kv, tmp_path):
    path = tmp_path / "text.img"
    path.write_bytes(NOT_AN_IMAGE)
    assert kv.KvCheckFirmwareImageForCamera(None, path)[0] == -1
    assert kv.KvCheckFirmwareImageDataForCamera(None, NOT_AN_IMAGE)[0] == -1
    assert path.read_bytes() == NOT_AN_IMAGE


# ---- write locks ----

LOCKS = {
    "fx3 bridges": ("KvLockBridgesForWrite", "kv.KvBridgeKind.FX3"),
    "fx20 bridges": ("KvLockBridgesForWrite", "kv.KvBridgeKind.FX20"),
}

# Another process tries the same lock and prints whether it got it, and the holder it was told.
OTHER_PROCESS = """
import pykavelosdk as kv
kv.KvSetLogLevel(kv.KV_LOG_LEVEL.KV_LOG_LEVEL_OFF)
lock = kv.{function}({arguments})
print(bool(lock), lock.refusal.holder)
"""


def other_process_takes(name):
    function, arguments = LOCKS[name]
    script = OTHER_PROCESS.format(function=function, arguments=arguments)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def take(kv, name):
    function, arguments = LOCKS[name]
    return eval("kv.%s(%s)" % (function, arguments))


@pytest.mark.parametrize("name", list(LOCKS))
def test_a_lock_is_held_inside_its_block_only(kv, name):
    with take(kv, name) as lock:
        assert lock and lock.held
        taken, holder = other_process_takes(name).split(" ", 1)
        assert taken == "False" and "(pid %d" % os.getpid() in holder
    assert not lock.held
    assert other_process_takes(name).startswith("True")


def test_a_released_lock_lets_others_in_and_a_second_release_does_nothing(kv):
    lock = take(kv, "fx3 bridges")
    lock.release()
    lock.release()
    assert not lock and other_process_takes("fx3 bridges").startswith("True")


def test_a_lock_refused_is_false_with_the_holder_and_its_block_still_runs(kv):
    # Held by another process for as long as it reads its standard input.
    holder_script = ("import sys, pykavelosdk as kv\n"
                     "kv.KvSetLogLevel(kv.KV_LOG_LEVEL.KV_LOG_LEVEL_OFF)\n"
                     "lock = kv.KvLockBridgesForWrite(kv.KvBridgeKind.FX20)\n"
                     "print(bool(lock), flush=True)\nsys.stdin.read()\n")
    other = subprocess.Popen([sys.executable, "-c", holder_script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True)
    try:
        assert other.stdout.readline().strip() == "True"
        ran = False
        with kv.KvLockBridgesForWrite(kv.KvBridgeKind.FX20) as lock:
            ran = True
            assert not lock and not lock.refusal.inUse
            assert "(pid %d" % other.pid in lock.refusal.holder
        assert ran
    finally:
        other.stdin.close()
        other.wait(timeout=60)


# ---- writes with a progress callable ----

WRITES = {
    "product info": lambda kv, p, tmp: kv.KvFlashProductInfoWithProgress(None, tmp / "info.bin", p),
    "erase": lambda kv, p, tmp: kv.KvFlashEraseAllUnsecureWithProgress(None, p),
    "intrinsics": lambda kv, p, tmp: kv.KvWriteIntrinsicsWithProgress(None, kv.KvIntrinsics(), p),
    "intrinsics file": lambda kv, p, tmp: kv.KvWriteIntrinsicsFromBinaryWithProgress(None, tmp / "cal.bin", p),
    "intrinsics bytes": lambda kv, p, tmp: kv.KvWriteIntrinsicsFromBinaryDataWithProgress(None, b"\1\2\3", p),
    "product info bytes": lambda kv, p, tmp: kv.KvFlashProductInfoFromData(None, b"\1\2\3", p),
    "sensor bytes": lambda kv, p, tmp: int(kv.KvUpgradeSensorFWFromData(None, b"\1\2\3", p)),
    "fx3 at location": lambda kv, p, tmp: kv.KvUpgradeFX3FWAtLocation(
        "1-1", kv.KV_FX3_FW_TARGET.FW_TARGET_RAM, tmp / "fx3.img", p),
    "fx20 at location": lambda kv, p, tmp: kv.KvUpgradeFX20FWAtLocation("1-1", tmp / "fx20.img", p),
    "fx3 bytes at location": lambda kv, p, tmp: kv.KvUpgradeFX3FWAtLocationFromData(
        "1-1", kv.KV_FX3_FW_TARGET.FW_TARGET_RAM, b"CY", p),
    "fx20 bytes at location": lambda kv, p, tmp: kv.KvUpgradeFX20FWAtLocationFromData("1-1", b":00", p),
    "program mode bytes": lambda kv, p, tmp: kv.KvUpgradeUSBFirmwareWithProgramModeFromData(
        None, kv.KV_FX3_FW_TARGET.FW_TARGET_RAM, b"CY", p),
    "fx20": lambda kv, p, tmp: kv.KvUpgradeFX20FW(tmp / "fx20.img", p),
    "usb bridge": lambda kv, p, tmp: kv.KvUpgradeUSBFirmware(kv.KV_FX3_FW_TARGET.FW_TARGET_RAM, tmp / "fw.img", p),
    "program mode": lambda kv, p, tmp: kv.KvUpgradeUSBFirmwareWithProgramMode(
        None, kv.KV_FX3_FW_TARGET.FW_TARGET_RAM, tmp / "fw.img", p),
}


@pytest.mark.parametrize("name", list(WRITES))
def test_a_write_without_its_device_fails_without_progress(kv, tmp_path, name):
    calls = []
    assert WRITES[name](kv, calls.append, tmp_path) < 0
    assert WRITES[name](kv, None, tmp_path) < 0
    assert calls == []


@pytest.mark.parametrize("name", list(WRITES))
def test_a_progress_that_is_not_callable_matches_no_function(kv, tmp_path, name):
    with pytest.raises(TypeError):
        WRITES[name](kv, 5, tmp_path)


def test_a_sensor_write_of_bytes_answers_an_upgrade_result_member(kv):
    result = kv.KvUpgradeSensorFWFromData(None, b"\1\2\3", None)
    assert type(result) is kv.KV_UPGRADE_RESULT and result == kv.KV_UPGRADE_RESULT.KV_UPGRADE_OTHER_ERROR
