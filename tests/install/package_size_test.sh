#!/usr/bin/env bash
# Checks the Python package that `pip install .` put into an environment: every binary in it is
# stripped (no debug sections, no symbol table) and the installed folders pykavelosdk and
# pykavelosdk.libs together stay below a bound.
#   package_size_test.sh <python> <bound in bytes>
set -euo pipefail
python=$(realpath -s "$1") bound=$2

fail() { echo "FAILED: $*" >&2; exit 1; }

# Asked from /, away from any checkout.
package=$(cd / && "$python" -c 'import importlib.util, os; print(os.path.dirname(importlib.util.find_spec("pykavelosdk").origin))') ||
  fail "pykavelosdk is not installed for $python"
libs=$(dirname "$package")/pykavelosdk.libs
[ -d "$libs" ] || fail "no $libs"

binaries=0
while IFS= read -r -d '' file; do
  head -c 4 "$file" | grep -q $'^\x7fELF' || continue
  binaries=$((binaries + 1))
  sections=$(readelf -SW "$file")
  if grep -qE '\] \.debug_' <<<"$sections"; then
    fail "$file holds debug information"
  fi
  if grep -qE '\] \.symtab ' <<<"$sections"; then
    fail "$file is not stripped (it holds a symbol table)"
  fi
  echo "$(stat -c %s "$file") bytes  $file"
done < <(find "$package" "$libs" -type f -print0)
[ "$binaries" -ge 3 ] || fail "found $binaries binaries, expected the library, the module and the tool"

size=$(du -sb --apparent-size "$package" "$libs" | awk '{ total += $1 } END { print total }')
echo "installed: $size bytes in $package and $libs (bound $bound)"
[ "$size" -le "$bound" ] || fail "the installed package takes $size bytes, more than $bound"
echo "OK"
