"""The lab guest's pytest plugin: a run passes only when every test it collected ran and passed.

A test that skips (a module it needs missing, a device not there), or one marked to fail, proves
nothing about the kernel under test, so the run fails and the summary names each such test.
"""
import pytest

UNPROVEN = ("skipped", "xfailed", "xpassed")


def _unproven(config):
    reporter = config.pluginmanager.get_plugin("terminalreporter")
    if reporter is None:
        return []
    return [report for kind in UNPROVEN for report in reporter.stats.get(kind, [])]


def pytest_terminal_summary(terminalreporter, exitstatus, config):
    unproven = _unproven(config)
    if unproven:
        terminalreporter.write_line(
            f"lab: {len(unproven)} test(s) did not run to a verdict; the lab does not pass:", red=True)
        for report in unproven:
            terminalreporter.write_line(f"  {report.nodeid}")


@pytest.hookimpl(trylast=True)
def pytest_sessionfinish(session, exitstatus):
    if _unproven(session.config) and session.exitstatus == pytest.ExitCode.OK:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED
