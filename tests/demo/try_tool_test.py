"""`./dev tool` as a new user meets it: scripts/try-tool.sh runs the installed control tool on the
simulated UVC camera, with the terminal (here a pseudo-terminal) as the tool's standard input. The
tool reaches the camera, lists its formats and ends with status 0."""

import os
import sys

import pexpect

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOWN = "\x1b[B"
ENTER = "\r"


def spawn_try_tool():
    build = os.environ["KAVELO_BUILD_DIR"]
    tool = os.path.join(os.path.dirname(sys.executable), "pykaveloctl")
    env = dict(os.environ)
    env["TERM"] = "xterm-256color"
    # The terminal library waits for replies to its queries, which a pseudo-terminal never sends.
    env["BLESSED_QUERY_TIMEOUT_SECONDS"] = "0"
    env.pop("PYTHONPATH", None)
    return pexpect.spawn(os.path.join(ROOT, "scripts", "try-tool.sh"), [build, tool], env=env, cwd=build,
                         encoding="utf-8", codec_errors="replace", dimensions=(50, 160), timeout=60)


def test_the_tool_lists_the_simulated_camera_and_its_formats_then_exits():
    child = spawn_try_tool()
    try:
        child.expect_exact("pyKaveloCtl")
        child.expect_exact("exit")
        child.send(ENTER)  # "Device List"
        child.expect_exact("Cameras List")
        child.expect_exact("Simulated UVC Camera")
        child.send(ENTER)
        child.expect_exact("Camera Control and Management Tool")
        child.expect_exact("exit")
        child.send(DOWN * 2 + ENTER)  # "List Formats"
        child.expect(r"640 x\s+480\s+YUY2\s+30fps")
        child.expect(r"1280 x\s+720\s+MJPG\s+30fps")
        child.expect_exact("Format List")
        child.expect_exact("exit")
        child.send(DOWN + ENTER)  # "exit"
        child.expect(pexpect.EOF)
    finally:
        transcript = child.before
        child.close(force=True)
    assert "Inappropriate ioctl" not in (transcript or "")
    assert child.signalstatus is None
    assert child.exitstatus == 0


def test_ctrl_c_ends_the_tool_and_the_simulated_camera_with_status_0():
    # Ctrl-C reaches every process of the terminal's foreground group: the simulated camera outlives
    # it and hands on the tool's status.
    child = spawn_try_tool()
    try:
        child.expect_exact("pyKaveloCtl")
        child.expect_exact("exit")
        child.sendintr()
        child.expect_exact("Exiting...")
        child.expect(pexpect.EOF)
    finally:
        child.close(force=True)
    assert child.signalstatus is None
    assert child.exitstatus == 0
