"""What the lab's tests share: the build's programs, commands with a time limit, kernel modules.

Every command runs with a limit: a hang fails the test that met it, naming the command, rather
than the whole run at the host's limit.
"""
import json
import os
import shlex
import subprocess
import time
from pathlib import Path

BUILD = Path()
KAVELO = Path()
PLUGINS = Path()

# Long enough for a command on a loaded machine under software emulation, short enough that a
# hung one leaves time for the rest.
DEFAULT_LIMIT = 90


def configure(build):
    global BUILD, KAVELO, PLUGINS
    BUILD = build
    KAVELO = build / "tools" / "kavelo" / "kavelo"
    PLUGINS = build / "gst-plugins"
    # The SDK's settings and state in the guest's own folders, never the host's.
    os.environ.setdefault("KAVELO_STATE_DIR", "/tmp/kavelo-state")
    os.environ.setdefault("KAVELO_SYSTEM_STATE_DIR", "/tmp/kavelo-system-state")
    os.environ["GST_PLUGIN_PATH"] = str(PLUGINS)
    os.environ["GST_PLUGIN_PATH_1_0"] = str(PLUGINS)
    # The registry the host made of the same plugins (lab/run.sh), when it is there.
    made = Path("/lab-out/gst-registry.bin")
    os.environ.setdefault("GST_REGISTRY_1_0", str(made) if made.exists() else "/tmp/gst-registry.bin")


class CommandFailed(AssertionError):
    pass


def run(args, limit=DEFAULT_LIMIT, check=True, input=None, env=None):
    """Runs a command to its end within `limit` seconds; its output as text."""
    args = [str(a) for a in args]
    try:
        done = subprocess.run(args, capture_output=True, text=True, timeout=limit, input=input,
                              env=None if env is None else {**os.environ, **env})
    except subprocess.TimeoutExpired as expired:
        raise CommandFailed(f"{shlex.join(args)} did not end within {limit} s; it printed:\n"
                            f"{expired.stdout or ''}{expired.stderr or ''}") from None
    if check and done.returncode != 0:
        raise CommandFailed(f"{shlex.join(args)} ended with status {done.returncode}:\n"
                            f"stdout: {done.stdout}\nstderr: {done.stderr}")
    return done


def kavelo(*args, limit=DEFAULT_LIMIT, check=True, env=None):
    return run([KAVELO, *args], limit=limit, check=check, env=env)


def kavelo_json(*args, limit=DEFAULT_LIMIT):
    return json.loads(kavelo(*args, "--json", limit=limit).stdout)


def modprobe(module, *options):
    run(["modprobe", module, *options], limit=60)
    settle()


def rmmod(module, limit=15):
    """Removes a module; while udev's workers still hold one of its nodes (just after its devices
    went), the kernel answers "in use": asked again until `limit` seconds have passed."""
    settle()
    deadline = time.monotonic() + limit
    while True:
        done = run(["modprobe", "-r", module], limit=60, check=False)
        if done.returncode == 0:
            break
        if "in use" not in done.stderr or time.monotonic() > deadline:
            raise CommandFailed(f"modprobe -r {module} ended with status {done.returncode}: {done.stderr}")
        time.sleep(0.2)
    settle()


def settle():
    run(["udevadm", "settle", "--timeout=30"], limit=40, check=False)


def wait_for(predicate, limit, what, step=0.1):
    """Polls `predicate` until it gives something true, at most `limit` seconds."""
    deadline = time.monotonic() + limit
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not seen within {limit} s")
        time.sleep(step)
