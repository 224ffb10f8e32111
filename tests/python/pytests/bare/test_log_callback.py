"""The log callback: a Python callable gets each record as (level, line), in the order logged, on a
thread of the module; one that raises is reported and logging goes on; one cleared, replaced or
left at interpreter exit is never called again and is freed."""

import gc
import subprocess
import sys
import threading
import weakref

import pytest


@pytest.fixture(autouse=True)
def info_level(kv):
    before = kv.KvGetLogLevel()
    kv.KvSetLogLevel(kv.KV_LOG_LEVEL.KV_LOG_LEVEL_INFO)
    yield
    kv.KvClearLogCallback()
    kv.KvSetLogLevel(before)


@pytest.fixture
def reported(monkeypatch):
    """The exceptions reported through sys.unraisablehook."""
    caught = []
    monkeypatch.setattr(sys, "unraisablehook", lambda unraisable: caught.append(unraisable.exc_value))
    return caught


def hello_lines(lines):
    return [line for line in lines if line.endswith("Hello KaveloSDK!")]


def test_records_arrive_in_order_with_their_level_on_a_thread_of_the_module(kv):
    got = []
    kv.KvSetLogCallback(lambda level, line: got.append((level, line, threading.get_ident())))
    kv.HelloKaveloSDK()
    kv.KvClearLogCallback()  # returns once what was logged before is delivered
    lines = [line for _, line, _ in got]
    first = lines.index(hello_lines(lines)[0])
    assert lines[first + 1].endswith("Version: " + kv.KvGetSDKVersion())
    level, line, thread = got[first]
    assert type(level) is kv.KV_LOG_LEVEL and level == kv.KV_LOG_LEVEL.KV_LOG_LEVEL_INFO
    assert type(line) is str and "\n" not in line
    assert thread != threading.get_ident()


@pytest.mark.parametrize("inner_call,inner_record", [
    ("KvInitialCameraDevice(51)", "Device index out of range: 51"),
    ("HelloKaveloSDK()", "Hello KaveloSDK!"),
    ("KvGetMCUState(None)", "KvGetMCUState: Invalid Camera Pointer"),
])
def test_records_logged_by_a_call_inside_the_callback_come_after_the_current_one(kv, inner_call, inner_record):
    got, inner_done = [], threading.Event()

    def callback(level, line):
        got.append(line)
        if len(got) == 1:
            eval(inner_call, vars(kv))
            got.append("-- inner call returned")
            inner_done.set()

    kv.KvSetLogCallback(callback)
    kv.HelloKaveloSDK()
    assert inner_done.wait(30)
    kv.HelloKaveloSDK()  # logged after the inner call's records
    kv.KvClearLogCallback()
    returned = got.index("-- inner call returned")
    inner = [i for i, line in enumerate(got) if inner_record in line and i > returned]
    later = [i for i, line in enumerate(got) if line.endswith("Hello KaveloSDK!") and i > returned]
    assert returned == 1 and inner, got
    assert inner[0] < later[-1], got


def test_records_below_the_level_are_not_delivered(kv):
    got = []
    kv.KvSetLogLevel(kv.KV_LOG_LEVEL.KV_LOG_LEVEL_WARN)
    kv.KvSetLogCallback(lambda level, line: got.append(line))
    kv.HelloKaveloSDK()
    kv.KvClearLogCallback()
    assert hello_lines(got) == []


def test_a_callback_that_raises_is_reported_and_logging_goes_on(kv, reported):
    got = []

    def refuse_the_first(level, line):
        got.append(line)
        if len(got) == 1:
            raise ValueError("first record refused")

    kv.KvSetLogCallback(refuse_the_first)
    kv.HelloKaveloSDK()
    kv.HelloKaveloSDK()
    kv.KvClearLogCallback()
    assert len(hello_lines(got)) == 2
    assert [(type(e), str(e)) for e in reported] == [(ValueError, "first record refused")]


def test_setting_or_clearing_from_inside_the_callback_is_reported_not_hung(kv, reported):
    got = []

    def clear_itself(level, line):
        got.append(line)
        kv.KvClearLogCallback()

    kv.KvSetLogCallback(clear_itself)
    kv.HelloKaveloSDK()
    kv.KvClearLogCallback()
    assert len(got) >= 2 and len(reported) == len(got)
    assert all(isinstance(e, RuntimeError) and "inside the log callback" in str(e) for e in reported)


@pytest.mark.parametrize("let_go", [
    lambda kv: kv.KvClearLogCallback(),
    lambda kv: kv.KvSetLogCallback(None),
    lambda kv: kv.KvSetLogCallback(lambda level, line: None),
], ids=["cleared", "set to None", "replaced"])
def test_a_callback_let_go_is_freed_and_never_called_again(kv, let_go):
    calls = []

    class Sink:
        def __call__(self, level, line):
            calls.append(line)

    sink = Sink()
    alive = weakref.ref(sink)
    kv.KvSetLogCallback(sink)
    del sink
    kv.HelloKaveloSDK()
    let_go(kv)
    gc.collect()
    assert alive() is None
    delivered = len(calls)
    assert delivered >= 2
    kv.HelloKaveloSDK()
    kv.KvClearLogCallback()
    assert len(calls) == delivered


@pytest.mark.parametrize("value", [1, "print", b"x", object()], ids=["int", "str", "bytes", "object"])
def test_a_value_that_cannot_be_called_is_refused(kv, value):
    with pytest.raises(TypeError):
        kv.KvSetLogCallback(value)


def test_records_of_many_threads_all_arrive(kv):
    got = []
    kv.KvSetLogCallback(lambda level, line: got.append(line))
    threads = [threading.Thread(target=lambda: [kv.HelloKaveloSDK() for _ in range(25)]) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    kv.KvClearLogCallback()
    assert len(hello_lines(got)) == 200


# The callable writes its tag in one write of its own: the library's console log goes to the same
# standard output from its own thread, and print()'s text and line end can arrive on either side
# of a log line.
EXIT_PROGRAM_START = """import os
import time
import pykavelosdk as kv
kv.KvSetLogLevel(kv.KV_LOG_LEVEL.KV_LOG_LEVEL_INFO)
def greeting_shows(tag):
    return lambda level, line: line.endswith("Hello KaveloSDK!") and os.write(1, (tag + "\\n").encode())
"""

EXIT_SCRIPTS = {
    # What was logged before the exit is delivered at the exit.
    "logged then exit": ("kv.KvSetLogCallback(greeting_shows('a'))\nkv.HelloKaveloSDK()\n", "a\n"),
    # The interpreter goes while the module alone holds the callable.
    "callable dropped by the program": ("show = greeting_shows('b')\nkv.KvSetLogCallback(show)\ndel show\n"
                                        "kv.HelloKaveloSDK()\n", "b\n"),
    # A slow callable with records queued when the exit starts.
    "slow callable": ("show = greeting_shows('c')\n"
                      "kv.KvSetLogCallback(lambda level, line: (time.sleep(0.01), show(level, line)))\n"
                      "for _ in range(20):\n    kv.HelloKaveloSDK()\n", "c\n" * 20),
    # A callable replaced after records were logged for it, then the exit.
    "replaced then exit": ("kv.KvSetLogCallback(greeting_shows('old'))\nkv.HelloKaveloSDK()\n"
                           "kv.KvSetLogCallback(greeting_shows('new'))\nkv.HelloKaveloSDK()\n", "old\nnew\n"),
}


@pytest.mark.parametrize("name", list(EXIT_SCRIPTS))
def test_interpreter_exit_with_a_callback_set(name):
    script, expected = EXIT_SCRIPTS[name]
    done = subprocess.run([sys.executable, "-c", EXIT_PROGRAM_START + script], capture_output=True, text=True,
                          timeout=120)
    printed = "".join(line for line in done.stdout.splitlines(True) if not line.startswith("["))  # not the console log
    assert (done.returncode, printed) == (0, expected), done.stderr
    assert "Error" not in done.stderr and "Traceback" not in done.stderr


def test_threads_setting_and_clearing_at_once_each_get_their_records(kv):
    finished = []

    def churn(tag):
        got = []
        for _ in range(30):
            kv.KvSetLogCallback(lambda level, line: got.append(line))
            kv.HelloKaveloSDK()
            kv.KvClearLogCallback()
        finished.append(tag)

    threads = [threading.Thread(target=churn, args=(n,)) for n in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert sorted(finished) == [0, 1, 2, 3]


def test_records_beyond_the_queue_of_a_stuck_callback_are_dropped_and_counted(kv):
    entered = threading.Event()
    released = threading.Event()
    got = []

    def stuck_at_first(level, line):
        entered.set()
        released.wait(60)  # lets the interpreter go, as a callback waiting on I/O does
        got.append((level, line))

    kv.KvSetLogCallback(stuck_at_first)
    kv.HelloKaveloSDK()  # the callback takes the first record and stays in it
    assert entered.wait(30)
    for _ in range(6000):  # 12,000 records more: the greeting and the version line
        kv.HelloKaveloSDK()
    released.set()
    kv.KvClearLogCallback()
    level, note = got[-1]
    dropped = int(note.split()[0])
    assert note == "{} log records dropped: the log callback fell behind".format(dropped)
    assert level == kv.KV_LOG_LEVEL.KV_LOG_LEVEL_WARN
    delivered = [line for _, line in got[:-1] if "] Hello KaveloSDK!" in line or "] Version: " in line]
    assert len(delivered) == len(got) - 1
    assert dropped > 0 and len(delivered) + dropped == 12002
    assert len(delivered) >= 10000
