#!/bin/bash
# The lab guest's script, run by its init chrooted into the host's root (an overlay in memory):
# loads the kernel's virtual drivers, starts udev and runs the real-kernel tests of lab/tests.
# Its status is the run's; what it prints goes to the console, the tests' output to the host.
set -uo pipefail
. /lab-out/guest.conf
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/tmp/home LANG=C.UTF-8
export SYSTEMD_IGNORE_CHROOT=1
mkdir -p "$HOME"
log=/lab-out/tests.log

say() { echo "lab-guest: $*" | tee -a "$log"; }

# Each test module loads the drivers it drives (lab/tests/lab.py's modprobe), with the options
# that shape its devices; a module that does not load fails the tests that need it.
# configfs (the USB gadgets' tree) as systemd mounts it.
modprobe configfs 2>/dev/null
mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config

# udev as on an installed system: the daemon, then every device announced once and settled
# (unless the run's tests need none: LAB_UDEV=0, the self-test's).
if [ "${LAB_UDEV:-1}" != 0 ]; then
  /lib/systemd/systemd-udevd --daemon 2>>"$log" || { say "systemd-udevd did not start"; exit 3; }
  udevadm trigger --action=add 2>>"$log"
  udevadm settle --timeout=60 2>>"$log" || say "udevadm settle timed out"
fi

cd /tmp
# The summary lists failures, errors and skips; lab_verdicts fails a run in which a test skipped;
# lab_selection gives the options and chooses the tests -R names. The Python package of the build
# under test (./dev lab installs it into a folder of the run's, LAB_PACKAGE) comes before the one
# installed in the environment.
export PYTHONPATH="${LAB_PACKAGE:+$LAB_PACKAGE:}$LAB_CHECKOUT/lab${PYTHONPATH:+:$PYTHONPATH}"
args=("$LAB_TESTS" -p no:cacheprovider -p lab_verdicts -p lab_selection -q -rfEs --durations=8 --timeout "$LAB_TEST_TIMEOUT" --lab-build "$LAB_BUILD")
[ -z "$LAB_PATTERN" ] || args+=(--lab-regex "$LAB_PATTERN")
"$LAB_PYTHON" -m pytest "${args[@]}" >>"$log" 2>&1
status=$?
exit "$status"
