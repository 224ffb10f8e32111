"""The folders named after a simulated world hold tests for that world only. Run anywhere else
(outside the launcher, or in another world) they would skip or test the host instead, so the run
fails before any test runs. A conftest takes the hook by importing it."""

import os

import pytest

WORLD_FOLDERS = ("bare", "uvc", "hotplug", "maker", "mipi", "multi")


def pytest_collection_modifyitems(config, items):
    world = os.environ.get("KAVELO_WORLD", "")
    folders = {os.path.basename(os.path.dirname(str(item.fspath))) for item in items}
    strangers = sorted(f for f in folders & set(WORLD_FOLDERS) if f != world)
    if strangers:
        raise pytest.UsageError(
            "the tests of %s run in their simulated world (KAVELO_WORLD is %r here): run them through "
            "ctest (python.<world>, python.tool_pty.<world>) or kvtest_python_launcher <world>"
            % (", ".join(strangers), world))
