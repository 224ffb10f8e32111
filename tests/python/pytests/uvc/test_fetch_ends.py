"""A fetch waiting on a camera that stopped sending ends at once: a stop, a new format or a close
from another thread answers it KV_STREAM_STOPPED, and Ctrl-C raises KeyboardInterrupt in the
fetching thread, long before the fetch's time-out. Each case runs in a Python of its own whose fake
camera sends one frame and then nothing."""

import os
import subprocess
import sys
import textwrap

import pytest

# Far beyond what a case takes: a fetch nothing ends runs into it and fails the case.
LONG_WAIT_MS = 20000

CHILD_START = textwrap.dedent("""
    import signal, sys, threading, time
    import pykavelosdk as kv

    def sleeps_in_futex(native_id):
        # The thread waits (for a frame, or for the interpreter lock between two slices of its wait).
        for _ in range(2000):
            with open("/proc/self/task/%d/syscall" % native_id) as f:
                if f.read().split()[0] == "202":
                    return True
            time.sleep(0.005)
        return False

    def stalled_camera():
        kv.KvSetConsoleLog(kv.KV_CONSOLE_LOG.KV_CONSOLE_OFF)
        kv.KvDiscoverCameraDevices()
        cam = kv.KvInitialCameraDevice(0)
        assert kv.KvOpen(cam) == 0
        fmt = kv.KvGetFormatList(cam)[1][0]
        assert kv.KvSetFormat(cam, fmt) == 0 and kv.KvStartStreaming(cam) == 0
        assert kv.KvGetImage(cam, 5000, fmt)[0] == kv.KV_CAPTURE_RESULT.KV_SUCCESS  # the only frame
        return cam, fmt
""")


def run_child(body):
    env = dict(os.environ)
    env["KVFAKE_DEFAULTS"] = "v4l2src, seed=(uint)%s, frame-budget=(int)1" % os.environ["KAVELO_FAKE_SEED"]
    done = subprocess.run([sys.executable, "-c", CHILD_START + textwrap.dedent(body)], capture_output=True, text=True,
                          timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    return done.stdout.split()


ENDS = {
    "stop": "kv.KvStopStreaming(cam)",
    "set format": "kv.KvSetFormat(cam, fmt)",
    "close": "kv.KvClose(cam)",
}
FETCHES = {
    "KvGetImage": "kv.KvGetImage(cam, %d, fmt)[0]" % LONG_WAIT_MS,
    "KvGetImageWithInfo": "kv.KvGetImageWithInfo(cam, %d, fmt)[0]" % LONG_WAIT_MS,
}


@pytest.mark.parametrize("fetch", FETCHES)
@pytest.mark.parametrize("end", ENDS)
def test_a_stop_a_format_or_a_close_from_another_thread_ends_a_waiting_fetch(world, end, fetch):
    if world != "uvc":
        pytest.skip("needs the uvc world")
    out = run_child("""
        cam, fmt = stalled_camera()
        got = []
        fetcher = threading.Thread(target=lambda: got.append(%s))
        fetcher.start()
        assert sleeps_in_futex(fetcher.native_id)
        print(%s)
        fetcher.join(60)
        print(int(got[0]) if got else "still-waiting")
    """ % (FETCHES[fetch], ENDS[end]))
    assert out == ["0", "-5"], out  # the end succeeded; the fetch answered KV_STREAM_STOPPED (-5)


@pytest.mark.parametrize("fetch", FETCHES)
def test_ctrl_c_raises_keyboard_interrupt_in_a_waiting_fetch(world, fetch):
    if world != "uvc":
        pytest.skip("needs the uvc world")
    out = run_child("""
        cam, fmt = stalled_camera()
        main = threading.get_native_id()
        threading.Thread(target=lambda: sleeps_in_futex(main) and signal.pthread_kill(threading.main_thread().ident,
                                                                                       signal.SIGINT)).start()
        start = time.monotonic()
        try:
            %s
            print("returned")
        except KeyboardInterrupt:
            print("interrupted")
        print(time.monotonic() - start < %f)
        # The fetch let go of everything: the camera stops and closes as after any fetch.
        print(kv.KvStopStreaming(cam), kv.KvClose(cam))
    """ % (FETCHES[fetch], LONG_WAIT_MS / 1000 / 2))
    assert out == ["interrupted", "True", "0", "0"], out
