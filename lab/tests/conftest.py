"""The lab's tests run inside the guest, as root, against the kernel's own drivers.

Options: the build whose programs are tested (--lab-build) and the pattern of ./dev lab -R
(--lab-regex, matched with re.search against each test's id).
"""
import os
import re
from pathlib import Path

import pytest

import lab


def pytest_addoption(parser):
    parser.addoption("--lab-build", required=True, help="the build folder whose programs are tested")
    parser.addoption("--lab-regex", default="", help="run only the tests whose ids match this regex")


def pytest_configure(config):
    lab.configure(Path(config.getoption("--lab-build")))


def pytest_collection_modifyitems(config, items):
    pattern = config.getoption("--lab-regex")
    if not pattern:
        return
    wanted = re.compile(pattern)
    kept = [item for item in items if wanted.search(item.nodeid)]
    config.hook.pytest_deselected(items=[item for item in items if item not in kept])
    items[:] = kept


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """A folder of the test's own as the current one: files a command writes land there."""
    monkeypatch.chdir(tmp_path)
    return tmp_path
