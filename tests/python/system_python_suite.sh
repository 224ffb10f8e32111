#!/bin/sh
# The module's own tests on the system's python3: scripts/system-python-package.sh makes its
# environment in <folder> and installs the package there (or ends with 77, skipped, when there is
# no such python3 or it is the project environment's release), then the launcher runs pytest on
# <tests> in <world> with that environment's interpreter:
#   system_python_suite.sh <project python> <folder> <wheels folder> <world> <tests> <launcher command...>
project_python=$1 folder=$2 wheels=$3 world=$4 tests=$5
shift 5
"$(dirname "$0")/../../scripts/system-python-package.sh" "$project_python" "$folder" "$wheels" || exit
exec "$@" "$world" "$folder/venv/bin/python" -q "$tests"
