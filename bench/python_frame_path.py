"""Python half of the Python frame-path benchmark (run by bench_python_frame_path inside the
simulated machine): drains the camera's unpaced YUY2 format of the given size through the
module's KvGetImage and prints "FIGURES <frames per second> <CPU ms per frame> <page faults per frame>"."""

import resource
import sys
import time

# numpy starts once per process, at its import (with OpenBLAS, a pool of threads that spin for a
# while before they sleep); the module imports it when it hands out its first array. Imported here,
# before any clock starts, that one-off start-up stays out of the figures of the frame path.
import numpy  # noqa: F401

import pykavelosdk as kv


def main(width, height, seconds):
    camera = kv.KvInitialCameraDevice(0)
    assert camera is not None and kv.KvOpen(camera) == 0
    status, formats = kv.KvGetFormatList(camera)
    fmt = next(f for f in formats if (f.width, f.height, f.format) == (width, height, kv.KV_IMAGE_FORMAT_YUY2))
    assert kv.KvSetFormat(camera, fmt) == 0 and kv.KvStartStreaming(camera) == 0
    success = kv.KV_CAPTURE_RESULT.KV_SUCCESS

    warm_up_end = time.monotonic() + 0.3
    while time.monotonic() < warm_up_end:
        kv.KvGetImage(camera, 1000, fmt)
    frames = 0
    faults_start = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    cpu_start, start = time.process_time(), time.monotonic()
    while time.monotonic() - start < seconds:
        status, frame = kv.KvGetImage(camera, 1000, fmt)
        frames += status == success
    elapsed, cpu = time.monotonic() - start, time.process_time() - cpu_start
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults_start
    kv.KvStopStreaming(camera)
    kv.KvClose(camera)
    # The third figure (page faults per frame) tells the cost of fresh memory for each frame.
    print("FIGURES", frames / elapsed, cpu * 1e3 / frames if frames else 0, faults / frames if frames else 0)


if __name__ == "__main__":
    main(int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]))
