"""A folder of the Python tests named after a simulated world fails when it runs outside that
world, instead of skipping every test and passing."""

import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FOLDERS = [os.path.join("tests", "python", "pytests", w) for w in ("bare", "uvc", "hotplug", "maker", "mipi", "multi")] + \
          [os.path.join("tests", "python_tool_pty", w) for w in ("bare", "uvc", "maker", "mipi", "multi")]


@pytest.mark.parametrize("world", ["", "another"], ids=["no world", "another world"])
@pytest.mark.parametrize("folder", FOLDERS)
def test_a_world_folder_fails_outside_its_world(folder, world):
    env = dict(os.environ)
    env.pop("KAVELO_WORLD", None)
    if world:
        env["KAVELO_WORLD"] = "multi" if folder.endswith("maker") else "maker"
    result = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", folder], cwd=ROOT,
                            env=env, capture_output=True, text=True, timeout=120)
    assert result.returncode != 0
    assert "run in their simulated world" in result.stdout + result.stderr
    assert " passed" not in result.stdout and " skipped" not in result.stdout
