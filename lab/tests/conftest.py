"""The lab's tests run inside the guest, as root, against the kernel's own drivers.

The options (the build whose programs are tested, --lab-build, and the pattern of ./dev lab -R,
--lab-regex) and the selection by the pattern are the guest's plugin lab_selection's.
"""
from pathlib import Path

import pytest

import lab


def pytest_configure(config):
    lab.configure(Path(config.getoption("--lab-build")))


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """A folder of the test's own as the current one: files a command writes land there."""
    monkeypatch.chdir(tmp_path)
    return tmp_path
