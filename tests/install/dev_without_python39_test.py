"""./dev on a machine without CPython 3.9 (neither pyenv's nor python3.9 on PATH, KAVELO_PYTHON39
unset): `./dev run` builds and runs the example without a Python step; `./dev tsan` goes on to the
build with one line saying what needs 3.9 and how to get it; `./dev tool` and `./dev test` stop
with that line before building. When the Python step
fails otherwise, run and tsan go on too, saying so. The lookup takes pyenv's newest working 3.9
release, whichever it is, and KAVELO_PYTHON39 as a path or a command name; a value that names no
CPython 3.9 is refused saying what it names. Sourced, in either way a test or ./dev sources it,
setup.sh defines its functions and does nothing else.

The checkout is a copy of ./dev and scripts/setup.sh; a stand-in `cmake` on PATH records what it is
asked and "builds" an example program that says it ran; stand-ins of the Debian package tools say
every package is installed, and fail the test if asked to install one."""

import glob
import os
import shutil
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NOTE = ("Neither CPython 3.9 nor Debian's python3 found: the Python package, ./dev tool and ./dev test need one; "
        "install python3 and python3-venv with apt-get, or 3.9 with 'pyenv install 3.9', or set KAVELO_PYTHON39 "
        "to a python3.9")

CMAKE = """#!/bin/sh
echo "$*" >> "{log}"
if [ "$1" = --build ]; then
  mkdir -p "$2/examples"
  printf '#!/bin/sh\\necho "the example ran"\\n' > "$2/examples/kavelo_hello"
  chmod +x "$2/examples/kavelo_hello"
fi
"""

CTEST = """#!/bin/sh
echo "ctest $*" >> "{log}"
"""

# Every package asked about is installed (asked as `dpkg-query -W -f=FORMAT <package>...`).
DPKG_QUERY = """#!/bin/sh
for package; do
  case "$package" in -*) ;; *) echo "$package install ok installed" ;; esac
done
"""

INSTALLER = """#!/bin/sh
echo "$0 $*" >> "{installs}"
exit 1
"""

# A CPython 3.9 whose `-m venv` fails, as on a full disk.
PYTHON39_WITHOUT_VENV = """#!/bin/sh
if [ "$1" = -m ] && [ "$2" = venv ]; then
  echo "Error: [Errno 28] No space left on device" >&2
  exit 1
fi
exec {python} "$@"
"""


# What setup.sh asks an interpreter for its name (Python 2 answers it in the same words).
PYTHON_NAME = ('import platform, sys; sys.stdout.write(platform.python_implementation() + " " + '
               'platform.python_version() + "\\n")')
PYTHON_2 = ["/usr/bin/python2.7", "/usr/bin/python2"] + sorted(
    glob.glob(os.path.join(os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv")), "versions", "2.7.*", "bin",
                           "python2.7")))


def version_of(python):
    said = subprocess.run([python, "-c", "import sys; print(sys.version_info[2])"], capture_output=True, text=True,
                          timeout=60)
    return said.stdout.strip()


@pytest.fixture
def machine(tmp_path):
    """(checkout, environment, cmake log) of a machine that has Debian's tools and no CPython 3.9."""
    checkout = tmp_path / "checkout"
    (checkout / "scripts").mkdir(parents=True)
    shutil.copy(os.path.join(ROOT, "dev"), str(checkout / "dev"))
    shutil.copy(os.path.join(ROOT, "scripts", "setup.sh"), str(checkout / "scripts" / "setup.sh"))
    tools = tmp_path / "tools"
    tools.mkdir()
    log = tmp_path / "cmake.log"
    installs = tmp_path / "installs.log"
    for name, text in (("cmake", CMAKE), ("ctest", CTEST), ("dpkg-query", DPKG_QUERY), ("apt-get", INSTALLER),
                       ("sudo", INSTALLER)):
        (tools / name).write_text(text.format(log=log, installs=installs))
        (tools / name).chmod(0o755)
    # Debian's python3 is not there either (the system python3 setup.sh looks for names nothing).
    env = {"PATH": "{}:/usr/bin:/bin".format(tools), "HOME": str(tmp_path / "home"), "LANG": "C.UTF-8",
           "KAVELO_SYSTEM_PYTHON": str(tmp_path / "no-python3")}
    for program in ("python3.9", "pyenv"):
        found = shutil.which(program, path="/usr/bin:/bin")
        assert found is None, "this machine has {} in /usr/bin or /bin: {}".format(program, found)
    yield checkout, env, log
    assert not installs.exists(), installs.read_text()


STEP_FAILED = ("The Python environment .venv is not set up (status 1): going on without it; ./dev tool and "
               "./dev test need it.")


@pytest.mark.parametrize("python_step", ["no 3.9", "venv fails"])
@pytest.mark.parametrize("command,goes_on", [("run", True), ("tsan", True), ("tool", False), ("test", False)])
def test_dev_without_python39(machine, tmp_path, python_step, command, goes_on):
    checkout, env, log = machine
    if python_step == "venv fails":
        python = tmp_path / "python3.9"
        python.write_text(PYTHON39_WITHOUT_VENV.format(python=os.path.realpath(sys.executable)))
        python.chmod(0o755)
        env = dict(env, KAVELO_PYTHON39=str(python))
    result = subprocess.run([str(checkout / "dev"), command], cwd=str(checkout), env=env, capture_output=True,
                            text=True, timeout=120)
    said = result.stderr.splitlines()
    if command == "run":
        assert NOTE not in said and STEP_FAILED not in said and "[Errno 28]" not in result.stderr, result.stderr
    elif python_step == "no 3.9":
        assert said.count(NOTE) == 1, result.stderr
    else:
        assert "Error: [Errno 28] No space left on device" in said, result.stderr
        assert said.count(STEP_FAILED) == (1 if goes_on else 0), result.stderr
    built = log.read_text() if log.exists() else ""
    if goes_on:
        assert result.returncode == 0, result.stdout + result.stderr
        assert "--build" in built
    else:
        assert result.returncode == (3 if python_step == "no 3.9" else 1), result.stdout + result.stderr
        assert built == "" and "the example ran" not in result.stdout
    assert ("the example ran" in result.stdout) == (command == "run")
    assert not (checkout / ".venv").exists()


def kavelo_python39_values(tmp_path):
    """(KAVELO_PYTHON39, PATH folder or None, what setup.sh says is wrong with it)."""
    tools = tmp_path / "more-tools"
    tools.mkdir()
    # What a pyenv shim answers for a version not selected.
    (tools / "python3.9").write_text("#!/bin/sh\necho \"pyenv: python3.9: command not found\" >&2\nexit 127\n")
    (tools / "python3.9").chmod(0o755)
    (tmp_path / "not-executable").write_text("#!/bin/sh\n")
    values = [
        ("python3.9", None, "no command of that name is on PATH"),
        ("python3.9", str(tools), "{}/python3.9 does not run as a Python interpreter (exit status 127: pyenv: "
                                  "python3.9: command not found)".format(tools)),
        (str(tmp_path / "nowhere" / "python3.9"), None, "{}/nowhere/python3.9 does not exist".format(tmp_path)),
        (str(tmp_path / "not-executable"), None, "{}/not-executable is not an executable file".format(tmp_path)),
        (str(tmp_path), None, "{} is not an executable file".format(tmp_path)),
        ("/bin/true", None, "/bin/true does not run as a Python interpreter (exit status 0)"),
        # Relative to the caller's folder (the test's tmp_path).
        ("./not-executable", None, "./not-executable is not an executable file"),
        ("nowhere/python3.9", None, "nowhere/python3.9 does not exist"),
    ]
    # Names of shell builtins, which are programs on PATH too: the program is what runs.
    for name in ("true", "echo", "test", "pwd", "kill"):
        program = shutil.which(name, path="/usr/bin:/bin")
        if program:
            said = subprocess.run([program, "-c", PYTHON_NAME], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                  timeout=60)
            first = (said.stdout + said.stderr).split("\n")[0]
            values.append((name, None, "{} does not run as a Python interpreter (exit status {}{})".format(
                program, said.returncode, ": " + first if first else "")))
    for other in PYTHON_2:
        if os.path.exists(other):
            values.append((other, None, "{} is CPython 2.7.{}".format(other, version_of(other))))
            break
    for other in ("/usr/bin/python3", "/usr/bin/python3.11", "/usr/bin/python3.12"):
        if os.path.exists(other):
            said = subprocess.run([other, "-c", "import platform; print(platform.python_implementation(), "
                                   "platform.python_version())"], capture_output=True, text=True, timeout=60)
            values.append((other, None, "{} is {}".format(other, said.stdout.strip())))
            break
    return values


def test_setup_says_what_is_wrong_with_kavelo_python39(machine, tmp_path):
    checkout, env, _ = machine
    for value, folder, wrong in kavelo_python39_values(tmp_path):
        run_env = dict(env, KAVELO_PYTHON39=value)
        if folder:
            run_env["PATH"] = folder + ":" + env["PATH"]
        result = subprocess.run(["bash", str(checkout / "scripts" / "setup.sh")], cwd=str(tmp_path), env=run_env,
                                capture_output=True, text=True, timeout=120)
        assert result.returncode == 3, (value, result.stderr)
        assert result.stderr.splitlines() == [
            "KAVELO_PYTHON39={} is no CPython 3.9 interpreter: {}.".format(value, wrong), NOTE], value


def test_dev_takes_a_relative_kavelo_python39_from_the_caller_s_folder(machine, tmp_path):
    # ./dev works from the top of the checkout; the path given is the caller's.
    checkout, env, _ = machine
    caller = tmp_path / "caller"
    (caller / "pythons").mkdir(parents=True)
    (caller / "pythons" / "not-executable").write_text("#!/bin/sh\n")
    (caller / "pythons" / "python3.9").write_text(PYTHON39_WITHOUT_VENV.format(python=os.path.realpath(sys.executable)))
    (caller / "pythons" / "python3.9").chmod(0o755)
    for value, said in (("pythons/not-executable", "KAVELO_PYTHON39={0}/pythons/not-executable is no CPython 3.9 "
                         "interpreter: {0}/pythons/not-executable is not an executable file.".format(caller)),
                        ("./pythons/python3.9", "Error: [Errno 28] No space left on device"),
                        ("../caller/pythons/python3.9", "Error: [Errno 28] No space left on device")):
        result = subprocess.run([os.path.relpath(str(checkout / "dev"), str(caller)), "tsan"], cwd=str(caller),
                                env=dict(env, KAVELO_PYTHON39=value), capture_output=True, text=True, timeout=120)
        assert result.returncode == 0, result.stdout + result.stderr
        assert said in result.stderr.splitlines(), (value, result.stderr)


def test_kavelo_python39_may_name_a_command(machine, tmp_path):
    _, env, _ = machine
    tools = tmp_path / "more-tools"
    tools.mkdir()
    (tools / "python3.9").symlink_to(os.path.realpath(sys.executable))
    found = find_python39(dict(env, KAVELO_PYTHON39="python3.9", PATH="{}:{}".format(tools, env["PATH"])))
    assert found == str(tools / "python3.9")


SOURCINGS = {
    "as its own argument": ["bash", "-c", 'options=$(set +o); source "$0"; {probe}', "scripts/setup.sh"],
    "by name": ["bash", "-c", 'options=$(set +o); source scripts/setup.sh; {probe}'],
    "from a function": ["bash", "-c", 'options=$(set +o); load() {{ . "$1"; }}; load ./scripts/setup.sh; {probe}'],
}
PROBE = ('[ "$options" = "$(set +o)" ] && echo "options kept"; '
         'type -t install_debian_packages setup_python find_python39')


@pytest.mark.parametrize("way", SOURCINGS)
def test_sourcing_setup_only_defines_its_functions(machine, tmp_path, way):
    # Run as a program here, setup.sh would install the Debian packages (the stand-in dpkg-query says
    # none is) and make .venv with the 3.9 given.
    checkout, env, _ = machine
    tools = tmp_path / "no-packages"
    tools.mkdir()
    (tools / "dpkg-query").write_text("#!/bin/sh\nexit 1\n")
    (tools / "dpkg-query").chmod(0o755)
    env = dict(env, PATH="{}:{}".format(tools, env["PATH"]), KAVELO_PYTHON39=os.path.realpath(sys.executable))
    argv = [part.format(probe=PROBE) for part in SOURCINGS[way]]
    result = subprocess.run(argv, cwd=str(checkout), env=env, capture_output=True, text=True, timeout=120)
    assert (result.returncode, result.stderr) == (0, ""), result.stdout + result.stderr
    assert result.stdout.splitlines() == ["options kept", "function", "function", "function"]
    assert sorted(os.listdir(str(checkout))) == ["dev", "scripts"]


def find_python39(env, function="find_python39"):
    result = subprocess.run(["bash", "-c", 'source "$0"; ' + function + ' || echo none',
                             os.path.join(ROOT, "scripts", "setup.sh")], env=env, capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


@pytest.mark.parametrize("releases,broken,expected", [
    (["3.9.18"], [], "3.9.18"),
    (["3.9.2", "3.9.10", "3.8.18", "3.10.13"], [], "3.9.10"),  # newest by version, not by name
    (["3.9.7", "3.9.21"], ["3.9.21"], "3.9.7"),                 # one that does not run is passed over
    (["3.8.18", "3.10.13"], [], None),
])
def test_pyenv_s_newest_working_39_is_taken(machine, tmp_path, releases, broken, expected):
    _, env, _ = machine
    root = tmp_path / "pyenv"
    for release in releases:
        (root / "versions" / release / "bin").mkdir(parents=True)
        python = root / "versions" / release / "bin" / "python3.9"
        if release in broken:
            python.write_text("#!/bin/sh\nexit 1\n")
            python.chmod(0o755)
        elif release.startswith("3.9."):
            python.symlink_to(os.path.realpath(sys.executable))
        else:
            python.symlink_to("/bin/false")
    found = find_python39(dict(env, PYENV_ROOT=str(root)))
    assert found == (str(root / "versions" / expected / "bin" / "python3.9") if expected else "none")


def a_python(path, series):
    """A stand-in interpreter that answers setup.sh's question for its release as CPython <series>."""
    path.write_text("#!/bin/sh\necho {}\n".format(series))
    path.chmod(0o755)
    return str(path)


@pytest.mark.parametrize("has_39,given,system,expected", [
    (True, None, "3.11", "3.9"),        # a 3.9 first
    (False, None, "3.11", "system"),    # else the system's python3
    (False, None, "3.13", "system"),
    (False, None, "3.8", None),         # a release the package does not build for
    (False, None, "3.14", None),
    (False, None, None, None),          # no python3 at all
    (False, "bad", "3.11", None),       # a KAVELO_PYTHON39 given is the only one tried
    (False, "3.9", "3.11", "given"),
])
def test_without_a_39_the_system_python3_is_taken(machine, tmp_path, has_39, given, system, expected):
    _, env, _ = machine
    root = tmp_path / "pyenv"
    (root / "versions" / "3.9.18" / "bin").mkdir(parents=True)
    if has_39:
        (root / "versions" / "3.9.18" / "bin" / "python3.9").symlink_to(os.path.realpath(sys.executable))
    env = dict(env, PYENV_ROOT=str(root))
    if system:
        env["KAVELO_SYSTEM_PYTHON"] = a_python(tmp_path / "python3", system)
    if given == "bad":
        env["KAVELO_PYTHON39"] = "/bin/true"
    elif given:
        env["KAVELO_PYTHON39"] = os.path.realpath(sys.executable)
    found = find_python39(env, "find_python")
    wanted = {"3.9": str(root / "versions" / "3.9.18" / "bin" / "python3.9"), "system": str(tmp_path / "python3"),
              "given": os.path.realpath(sys.executable), None: "none"}[expected]
    assert found == wanted
