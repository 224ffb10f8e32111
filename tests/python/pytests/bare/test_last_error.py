"""KvGetLastError: the code and reason of the last call that failed, for the calling thread."""

import threading


def test_a_failure_leaves_its_code_and_reason_until_the_next_call(kv):
    assert kv.KvOpen(None) == -1
    assert kv.KvGetLastError() == (-1, "KvOpen: Invalid Camera Pointer")
    assert kv.KvGetLastError() == (-1, "KvOpen: Invalid Camera Pointer"), "asking changes nothing"
    kv.KvSetLogLevel(kv.KvGetLogLevel())
    assert kv.KvGetLastError() == (0, "")


def test_the_reason_is_the_logged_text_without_its_origin(kv, tmp_path):
    missing = str(tmp_path / "missing.bin")
    status, _, _ = kv.KvGetBootdataHeaderV3FromFile(missing)
    assert status == -1
    assert kv.KvGetLastError() == (-1, "Open Bootdata File Fail! binfile path=" + missing)


def test_a_call_that_returns_none_fails_with_minus_one(kv, tmp_path):
    assert kv.KvLoadRouteYaml(str(tmp_path / "none.yaml")) is None
    code, reason = kv.KvGetLastError()
    assert code == -1 and reason != ""


def test_each_thread_reads_its_own_record(kv):
    assert kv.KvOpen(None) == -1
    seen = []

    def other():
        seen.append(kv.KvGetLastError())
        kv.KvClose(None)
        seen.append(kv.KvGetLastError())

    thread = threading.Thread(target=other)
    thread.start()
    thread.join()
    assert seen == [(0, ""), (-1, "KvClose: Invalid Camera Pointer")]
    assert kv.KvGetLastError() == (-1, "KvOpen: Invalid Camera Pointer")
