"""`./dev tool` as a new user meets it: scripts/try-tool.sh runs the installed control tool on the
simulated UVC camera and the maker's simulated camera, with the terminal (here a pseudo-terminal)
as the tool's standard input. The tool reaches the UVC camera and lists its formats; on the maker's
camera every control reads inside its range, a read-only control is refused and another is set;
the tool ends with status 0."""

import os
import re
import sys

import pexpect

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOWN = "\x1b[B"
ENTER = "\r"


# A row of the listing of all controls: "[ 3] Gamma   22 |        4 - 79      ".
ROW = re.compile(r"^\[\s*(\d+)\] (\S+) +(-?\d+) \| +(-?[\d.]+) - (-?[\d.]+)")


def control_rows(listing):
    """(index, name, value, minimum, maximum) of every control row of a listing."""
    rows = []
    for line in listing.splitlines():
        match = ROW.match(line)
        if match:
            index, name, value, low, high = match.groups()
            rows.append((int(index), name, int(value), float(low), float(high)))
    return rows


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
        child.expect_exact("DRO Simulated")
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


def open_maker_camera(child):
    """From the main menu to the maker camera's menu."""
    child.expect_exact("pyKaveloCtl")
    child.expect_exact("exit")
    child.send(ENTER)  # "Device List"
    child.expect_exact("DRO Simulated")
    child.send(DOWN + ENTER)
    child.expect_exact("Camera Control and Management Tool")
    child.expect_exact("exit")


def test_on_the_maker_camera_every_control_reads_inside_its_range_and_one_is_set():
    child = spawn_try_tool()
    try:
        open_maker_camera(child)
        child.send(DOWN + ENTER)  # "Camera Control"
        child.expect_exact("Set Controls")
        child.expect_exact("exit")
        child.send(ENTER)  # "Get Controls"
        child.expect_exact("Get specific control value")
        child.expect_exact("exit")
        child.send(ENTER)  # "Get all controls value"
        child.expect_exact("Available controls:")
        child.expect_exact(" < Back to Get Controls Menu")
        listing = child.before
        child.expect_exact("exit")
        child.send(DOWN + ENTER)  # " << Back to Camera Control Menu"
        child.expect_exact("Set Controls")
        child.expect_exact("exit")
        child.send(DOWN + ENTER)  # "Set Controls"
        child.expect_exact("(press Enter to go back): ")
        # The camera runs with automatic exposure: its exposure time is read-only. The refusal
        # stands below the listing that follows, just above the next index prompt.
        child.sendline("11")
        child.expect_exact("[22] Max_FPS")
        child.expect_exact("(press Enter to go back): ")
        below_listing = child.before
        child.sendline("21")
        child.expect_exact("Enter a value: ")
        child.sendline("500")
        child.expect_exact("Set Successfully!")
        child.expect_exact("exit")
        child.send(DOWN + ENTER)  # "exit"
        child.expect(pexpect.EOF)
    finally:
        child.close(force=True)
    assert "Failed to get" not in listing and "[error]" not in listing
    rows = control_rows(listing)
    assert [row[0] for row in rows] == list(range(23))
    assert [row[1] for row in rows if not row[3] <= row[2] <= row[4]] == []
    assert [line for line in below_listing.splitlines() if line.strip()][1:] == [
        "Exposure_Time control is read-only", "Enter a property index "]
    assert child.signalstatus is None and child.exitstatus == 0


def test_on_the_maker_camera_an_osp_flag_set_reads_back_and_resets_are_refused_in_standby():
    child = spawn_try_tool()
    try:
        open_maker_camera(child)
        child.send(DOWN * 4 + ENTER)  # "OSP Profile management"
        flags = []
        # Read, set ENABLE_AND_SAVE (the third flag), read again.
        for keys in ("", None, ""):
            child.expect_exact("OSP Profile Management")
            child.expect_exact("exit")
            if keys is None:
                child.send(DOWN + ENTER)  # "Set OSP Flag"
                child.expect_exact("ENABLE_AND_SAVE")
                child.send(DOWN * 2 + ENTER)
                child.expect_exact("Set OSP Profile Successful!")
            else:
                child.send(ENTER)  # "Get OSP Flag"
                child.expect(r"OSP Profile Flag:  (\w+)")
                flags.append(child.match.group(1))
            child.expect_exact(" < Back to OSP Profile Management")
            child.expect_exact("exit")
            child.send(ENTER)
        child.expect_exact("OSP Profile Management")
        child.expect_exact("exit")
        child.send(DOWN * 2 + ENTER)  # " < Back to Camera Control and Management Tool"
        child.expect_exact("Camera Control and Management Tool")
        child.expect_exact("exit")
        child.send(DOWN * 5 + ENTER)  # "Timestamp operations"
        child.expect_exact("[!] The reset functions must be used when the camera is streaming.")
        child.expect_exact("exit")
        child.send(DOWN * 2 + ENTER)  # "Reset Timestamp"
        child.expect_exact("Fail to reset the Timestamp. Camera is in standby mode.")
        child.expect_exact(" < Back to Timestamp Operations")
        child.expect_exact("exit")
        child.send(DOWN + ENTER)  # "exit"
        child.expect(pexpect.EOF)
    finally:
        child.close(force=True)
    assert flags == ["DISABLED", "ENABLE_AND_SAVE"]
    assert child.signalstatus is None and child.exitstatus == 0
