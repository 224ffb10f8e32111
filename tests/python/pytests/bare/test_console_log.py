"""Where the library's console log goes: standard output by default, standard error or nowhere by
KvSetConsoleLog or by KAVELO_LOG_CONSOLE (read when the library logs first), while the log callback
and the log file keep every record; and KvClearLogCallback, draining a long queue, gives way to
Ctrl-C at once and leaves no record for the callback afterwards."""

import os
import subprocess
import sys
import textwrap

import pytest

HELLO = "[info] Hello KaveloSDK!"


def run_python(script, variable=None):
    env = dict(os.environ)
    env.pop("KAVELO_LOG_CONSOLE", None)
    if variable is not None:
        env["KAVELO_LOG_CONSOLE"] = variable
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True,
                          timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    return done.stdout, done.stderr


# (KAVELO_LOG_CONSOLE, KvSetConsoleLog's argument or None, where the record goes: "out", "err" or None)
CONSOLE_CASES = [
    (None, None, "out"),
    ("stdout", None, "out"),
    ("stderr", None, "err"),
    ("off", None, None),
    ("", None, "out"),
    ("Stderr", None, "err"),
    ("STDOUT", None, "out"),
    ("Off", None, None),
    (None, "KV_CONSOLE_STDERR", "err"),
    (None, "KV_CONSOLE_OFF", None),
    ("stderr", "KV_CONSOLE_STDOUT", "out"),
    ("off", "KV_CONSOLE_STDERR", "err"),
]


@pytest.mark.parametrize("variable,call,target", CONSOLE_CASES)
def test_the_console_log_goes_where_the_variable_or_the_call_says(variable, call, target):
    out, err = run_python("""
        import pykavelosdk as kv
        %s
        print("data:", int(kv.KvGetConsoleLog()))
        kv.HelloKaveloSDK()
    """ % ("kv.KvSetConsoleLog(kv.KV_CONSOLE_LOG.%s)" % call if call else ""), variable)
    assert ("data: %d" % {"out": 0, "err": 1, None: 2}[target]) in out
    assert (HELLO in out, HELLO in err) == (target == "out", target == "err"), (out, err)


@pytest.mark.parametrize("variable", ["journal", "stdrr", "of"])
def test_an_unknown_variable_value_is_named_on_standard_error_and_standard_output_keeps_the_data(variable):
    out, err = run_python("""
        import pykavelosdk as kv
        print("data")
        kv.HelloKaveloSDK()
    """, variable)
    assert out == "data\n"
    assert HELLO in err
    assert ("[warning] KAVELO_LOG_CONSOLE=%s is none of stdout, stderr and off: the console log goes to "
            "standard error" % variable) in err


def test_below_the_level_nothing_reaches_either_stream():
    out, err = run_python("""
        import pykavelosdk as kv
        kv.KvSetLogLevel(kv.KV_LOG_LEVEL.KV_LOG_LEVEL_ERROR)
        kv.HelloKaveloSDK()
        kv.KvDiscoverCameraDevices()
        print("data")
    """)
    assert (out, err) == ("data\n", "")


def test_an_unknown_target_is_refused_and_changes_nothing(kv):
    with pytest.raises(TypeError):
        kv.KvSetConsoleLog(1)
    assert kv.KvGetConsoleLog() == kv.KV_CONSOLE_LOG.KV_CONSOLE_STDOUT


def test_the_console_off_keeps_the_callback_and_the_log_file(kv, tmp_path, capfd):
    level = kv.KvGetLogLevel()
    got = []
    kv.KvSetLogLevel(kv.KV_LOG_LEVEL.KV_LOG_LEVEL_INFO)
    assert kv.KvSetLogFile(str(tmp_path)) == 0
    kv.KvSetLogCallback(lambda level, line: got.append(line))
    try:
        assert kv.KvSetConsoleLog(kv.KV_CONSOLE_LOG.KV_CONSOLE_OFF) == 0
        kv.HelloKaveloSDK()
    finally:
        kv.KvClearLogCallback()
        kv.KvSetConsoleLog(kv.KV_CONSOLE_LOG.KV_CONSOLE_STDOUT)
        kv.KvSetLogLevel(level)
    out, err = capfd.readouterr()
    assert "Hello KaveloSDK!" not in out + err
    assert any(line.endswith(HELLO) for line in got), got
    assert HELLO in (tmp_path / "kalog.log").read_text()


def test_ctrl_c_ends_a_clear_that_drains_a_long_queue_and_no_record_comes_after():
    out, _ = run_python("""
        import signal, threading, time
        import pykavelosdk as kv
        kv.KvSetConsoleLog(kv.KV_CONSOLE_LOG.KV_CONSOLE_OFF)
        kv.KvSetLogLevel(kv.KV_LOG_LEVEL.KV_LOG_LEVEL_INFO)
        heard = []
        def slow(level, line):
            heard.append(line)
            time.sleep(0.002)
        kv.KvSetLogCallback(slow)
        for _ in range(3000):
            kv.HelloKaveloSDK()  # two records each: some 12 s of delivery queued
        threading.Timer(0.2, signal.pthread_kill, (threading.main_thread().ident, signal.SIGINT)).start()
        start = time.monotonic()
        try:
            kv.KvClearLogCallback()
            print("returned")
        except KeyboardInterrupt:
            print("interrupted")
        print(time.monotonic() - start < 4, len(heard) < 6000)
        after = len(heard)
        kv.HelloKaveloSDK()
        time.sleep(0.2)
        print(len(heard) == after)
    """)
    assert out.split() == ["interrupted", "True", "True", "True"], out
