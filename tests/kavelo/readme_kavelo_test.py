"""The commands of docs/kavelo.md's section on `./dev kavelo` (and the `./dev kavelo` commands of
README.md, each one of them), as written, from the top of the checkout, on a
machine without a camera: `./dev kavelo ARGS...` sets up and builds (all of it on standard error),
then runs `scripts/kavelo.sh ARGS...`, which finds no camera here, says so on standard error and
runs kavelo on the simulated firmware machine (0 "Simulated UVC Camera", 1 "DRO Simulated", 2 "DRU
Simulated", 3 "DRA Simulated", an FX3 and an FX20 in program mode).
The set-up and build steps are those of `./dev run` and `./dev tool`; this test runs the last step,
on this build, in place of `./dev kavelo`."""

import json
import os
import re
import subprocess
import tempfile

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("KAVELO_BUILD_DIR", os.path.join(ROOT, "build"))
KAVELO = os.path.join(BUILD, "tools", "kavelo", "kavelo")
DEV_KAVELO = "./dev kavelo"
BANNER = "=== No camera on this machine: kavelo runs on the SIMULATED machine"

# What standard output holds for each command of the section.
EXPECTED = {
    "./dev kavelo list": ["Simulated UVC Camera", "DRO Simulated", "SIM0000001", "/dev/video1", "DRU Simulated",
                          "DRA Simulated", "/dev/video3"],
    "./dev kavelo formats -c 0": ["YUY2", "640", "MJPG", "1280"],
    "./dev kavelo info -c 1": ["vid_2b03&pid_1234", "24.07.03.01", "24.07.01.01", "boot_data_header",
                               "  product_name", "QAPU-AR0234", "mcu_type                 ti"],
    './dev kavelo info -c "DRO Simulated" --json': ['"usb_firmware_version": "24.07.03.01"', '"unavailable"'],
    "./dev kavelo info -c 0": ["vid_046d&pid_0825", "unavailable: not one of the maker's cameras"],
    "./dev kavelo controls -c 1": ["Exposure_Time", "read-only (Exposure_Mode)", "Throughput"],
    "./dev kavelo set -c 1 Exposure_Mode=0 Exposure_Time=100": ["Exposure_Mode: 0", "Exposure_Time: 100"],
    "./dev kavelo capture -c 0 -n 3": ["frames:  3 (3 kept)", "dropped:"],
    "./dev kavelo capture -c 0 -c 1 -n 3": ["camera 0 Simulated UVC Camera (/dev/video0)\nframes:  3 (3 kept)",
                                           "camera 1 DRO Simulated (/dev/video1)\nframes:  3 (3 kept)"],
    "./dev kavelo firmware check build/samples/mcu-ti-24.08.01.00.bin --for 1": [
        "kind: MCU", "mcu: TI", "version: 24.08.01.00", "product: QAPU-AR0234", "checksums: hold", "accepted: yes"],
    "./dev kavelo firmware upgrade build/samples/mcu-ti-24.08.01.00.bin -c 1 --yes": [
        "wrote MCU firmware to camera 1 DRO Simulated (/dev/video1); it reads back 24.08.01.00"],
    "./dev kavelo firmware bridges": ["FX20 Programmer", "FX3 BootLoader", "04b4:00e1", "04b4:00f3", "usb1/1-5"],
    "./dev kavelo firmware history": ["firmware write recorded in ", "/firmware-history.jsonl"],
    "./dev kavelo --help": ["list", "formats", "info", "Exit statuses"],
}


SECTION = "## From a checkout: `./dev kavelo`"


def section_commands(name=os.path.join("docs", "kavelo.md"), wanted=SECTION):
    """Every line of the sh blocks of a file's section, without the comment after it."""
    with open(os.path.join(ROOT, name)) as f:
        text = f.read()
    parts = re.split(r"^(#{2,3} .*)$", text, flags=re.M)
    commands = []
    for heading, body in zip(parts[1::2], parts[2::2]):
        if heading.strip() != wanted:
            continue
        for block in re.findall(r"```sh\n(.*?)```", body, flags=re.S):
            for line in block.splitlines():
                command = re.sub(r"\s+#.*$", "", line).strip()
                if command:
                    commands.append(command)
    return commands


COMMANDS = section_commands()


@pytest.fixture(scope="module")
def no_camera():
    """This machine has no camera (elsewhere kavelo runs on its cameras, and the answers differ)."""
    found = subprocess.run([KAVELO, "-qq", "list", "--json"], capture_output=True, text=True, timeout=60)
    if found.returncode == 0 and json.loads(found.stdout)["cameras"]:
        pytest.skip("this machine has cameras: ./dev kavelo runs on them")


def run(command):
    """The command as ./dev kavelo runs it once built, from the top of the checkout."""
    assert command.startswith(DEV_KAVELO + " "), command
    # The samples are where this build wrote them (build/samples in a checkout that ./dev built).
    script = ("scripts/kavelo.sh" + command[len(DEV_KAVELO):]).replace(" build/samples/", " " + BUILD + "/samples/")
    # kavelo's state (its firmware history) goes to a folder of the run's own, never the user's.
    with tempfile.TemporaryDirectory(prefix="kavelo-test-state-") as state:
        env = dict(os.environ, KAVELO_BUILD_DIR=BUILD, KAVELO_STATE_DIR=os.path.join(state, "kavelo"),
                   KAVELO_SYSTEM_STATE_DIR=os.path.join(state, "system"))
        return subprocess.run(["bash", "-c", script], cwd=ROOT, env=env, capture_output=True, text=True,
                              timeout=120)


def test_the_section_holds_the_commands_this_test_knows():
    assert COMMANDS == list(EXPECTED), COMMANDS


def test_the_readme_s_kavelo_commands_are_the_section_s():
    shown = [c for c in section_commands("README.md", "## The first frame from the shell") if c.startswith(DEV_KAVELO)]
    assert shown and set(shown) <= set(COMMANDS), shown


@pytest.mark.parametrize("command", COMMANDS)
def test_the_command_runs_on_the_simulated_machine_and_answers_on_standard_output(no_camera, command):
    result = run(command)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stderr.startswith(BANNER), result.stderr
    assert "===" not in result.stdout
    # A write on a machine without D-Bus or logind (as here, most often) says once that nothing
    # holds off sleep and shutdown meanwhile; that line only.
    stderr = result.stderr
    if " firmware upgrade " in command:
        stderr = re.sub(r"^kavelo: warning: sleep and shutdown are not held off during the write: .*\n", "", stderr,
                        count=1, flags=re.M)
    assert "kavelo:" not in stderr
    for text in EXPECTED[command]:
        assert text in result.stdout, result.stdout
    if "--json" in command:
        document = json.loads(result.stdout)
        assert set(document) == {"camera", "info", "unavailable"}


def test_the_answer_is_kavelos_alone_and_so_is_the_exit_status(no_camera):
    listed = run(DEV_KAVELO + " list --json")
    assert listed.returncode == 0, listed.stderr
    assert [c["name"] for c in json.loads(listed.stdout)["cameras"]] == [
        "Simulated UVC Camera", "DRO Simulated", "DRU Simulated", "DRA Simulated"]
    missing = run(DEV_KAVELO + " info -c 7 --json")
    assert missing.returncode == 3
    assert json.loads(missing.stdout)["error"]["exit"] == 3
    assert "kavelo: no camera matches" in missing.stderr
