#!/bin/sh
# Ends with status 0 when <python> runs in a virtual environment; otherwise says in one line how to
# make one, and fails:
#   scripts/python-environment.sh <python>
# The package build and the Python tests install into the environment of the interpreter they are
# given. An interpreter that is no environment (sys.prefix is its base's: a system or pyenv python,
# or an environment without pyvenv.cfg) would have pip install the package and rewrite files in
# that interpreter itself, for every user of it.
python=$1
how="make the project's environment with ./dev test (scripts/setup.sh makes .venv), or configure the build with -DKAVELO_PYTHON=<a CPython 3.9 to 3.13 environment's python> (see docs/python.md)."
if [ ! -x "$python" ]; then
  echo "$python is missing: $how" >&2
  exit 1
fi
said=$("$python" -c 'import sys; print("environment" if sys.prefix != getattr(sys, "base_prefix", sys.prefix) else "base")' \
  </dev/null 2>/dev/null)
case $said in
  environment) exit 0 ;;
  base) echo "$python runs in no virtual environment (its sys.prefix is its base's): nothing is installed there; $how" >&2 ;;
  *) echo "$python does not run as a Python interpreter: $how" >&2 ;;
esac
exit 1
