#!/usr/bin/env bash
# Every program and library the build made, and every one installed from it, names only real
# folders in its RUNPATH (or RPATH): an empty entry (a leading or trailing ':' or '::') makes the
# loader search the current folder, so a library left there would be loaded. The programs and
# libraries that are installed must carry a RUNPATH at all, in both trees: without one, this test
# would look at nothing.
#   runpath_test.sh <cmake> <build dir> <libdir> <work dir>
set -euo pipefail
cmake=$1 build=$2 libdir=$3 work=$4

fail() { echo "FAILED: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }

is_elf() { [ "$(head -c 4 "$1" 2>/dev/null | od -An -c | tr -d ' ')" = '177ELF' ]; }
# The search path of an ELF file, empty when it has none.
search_path() { readelf -d "$1" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p'; }

checked=0
bad=()
while IFS= read -r -d '' file; do
  is_elf "$file" || continue
  path=$(search_path "$file")
  [ -n "$path" ] || continue
  checked=$((checked + 1))
  case ":$path:" in
    *::*) bad+=("$file: [$path]") ;;
  esac
done < <(find "$build" "$prefix" -path "$work" -prune -o -path '*/CMakeFiles' -prune -o -type f -print0)

[ ${#bad[@]} -eq 0 ] || fail "empty RUNPATH entries:$(printf '\n  %s' "${bad[@]}")"
for file in "$build/tools/kavelo/kavelo" "$build/gst-plugins/libgstkavelo.so" "$prefix/bin/kavelo" \
            "$prefix/$libdir/gstreamer-1.0/libgstkavelo.so"; do
  [ -n "$(search_path "$file")" ] || fail "$file has no RUNPATH"
done
echo "$checked files with a search path, none with an empty entry"
