#!/bin/sh
# Runs <command> when the environment of the system's python3 was made (python.system.install),
# and ends with 77 (skipped) when there was none to make:
#   system_python_suite.sh <python of that environment> <command> [arguments...]
python=$1
shift
if [ ! -x "$python" ]; then
  echo "No environment of the system's python3 ($python): python.system.install found none to make."
  exit 77
fi
exec "$@"
