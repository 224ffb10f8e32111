#!/usr/bin/env bash
# ./dev kavelo and ./dev gst-launch run their program in the caller's folder, so that a relative
# name on its command line (an output file) is the caller's, while the setup and the build stay in
# the checkout: `cd somewhere && ../dev kavelo capture -o rel-#.ppm` writes into somewhere/.
# The checkout is a copy of ./dev and scripts/setup.sh whose scripts/kavelo.sh and
# scripts/gst-launch.sh say where they ran; a stand-in `cmake` on PATH records where it was run, and
# a stand-in `dpkg-query` says every package asked about is installed (one line each, as the real one
# answers `dpkg-query -W -f=FORMAT <package>...`), and stand-ins of `apt-get` and `sudo` fail the run if
# anything tries to install: the test never touches the machine's packages.
#   dev_caller_folder_test.sh <source folder> <work dir>
set -euo pipefail
source_dir=$1 work=$2

fail() { echo "FAILED: $*" >&2; exit 1; }

rm -rf "$work"
trap 'rm -rf "$work"' EXIT
checkout=$work/checkout tools=$work/tools caller=$work/caller/sub
mkdir -p "$checkout/scripts" "$tools" "$caller"
cp "$source_dir/dev" "$checkout/dev"
cp "$source_dir/scripts/setup.sh" "$checkout/scripts/setup.sh"
for program in kavelo gst-launch; do
  printf '#!/bin/sh\necho "%s in $(pwd -P), build $KAVELO_BUILD_DIR: $*"\n' "$program" >"$checkout/scripts/$program.sh"
  chmod +x "$checkout/scripts/$program.sh"
done
printf '#!/bin/sh\necho "$(pwd -P)" >>"%s"\n' "$work/cmake.log" >"$tools/cmake"
cat >"$tools/dpkg-query" <<'END'
#!/bin/sh
for package; do
  case "$package" in -*) ;; *) echo "$package install ok installed" ;; esac
done
END
for installer in apt-get sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$installer" "$work/installs.log" >"$tools/$installer"
done
chmod +x "$tools/cmake" "$tools/dpkg-query" "$tools/apt-get" "$tools/sudo"

checkout_real=$(cd "$checkout" && pwd -P) caller_real=$(cd "$caller" && pwd -P)
for program in kavelo gst-launch; do
  rm -f "$work/cmake.log"
  said=$(cd "$caller" && PATH="$tools:/usr/bin:/bin" ../../checkout/dev "$program" capture -o 'rel-#.ppm' 2>"$work/err.txt") ||
    fail "./dev $program ended $?: $(cat "$work/err.txt")"
  expected="$program in $caller_real, build $checkout_real/build: capture -o rel-#.ppm"
  expected_logical="$program in $caller_real, build $checkout/build: capture -o rel-#.ppm"
  [ "$said" = "$expected" ] || [ "$said" = "$expected_logical" ] ||
    fail "./dev $program: \"$said\", not \"$expected\""
  [ -s "$work/cmake.log" ] || fail "./dev $program did not build"
  [ ! -e "$work/installs.log" ] || fail "./dev $program tried to install packages: $(cat "$work/installs.log")"
  while read -r folder; do
    [ "$folder" = "$checkout_real" ] || fail "./dev $program built in $folder, not in the checkout"
  done <"$work/cmake.log"
done
echo "./dev kavelo and ./dev gst-launch run in the caller's folder, and build in the checkout"
