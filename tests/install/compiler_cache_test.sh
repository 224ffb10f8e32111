#!/usr/bin/env bash
# The compiler cache of the builds (cmake/CompilerCache.cmake) serves a clone at another path, and
# never hides a change: a small project that takes the module as the SDK does, with two of its
# sources compiled as one batch (kavelo_unity_batches of cmake/UnityBatches.cmake, as the test
# programs are), is built in one folder, copied to another path and built there (every object comes
# from the cache: no miss), then a header, a source and a batched source of the copy are changed, one
# at a time, and its program must show each change. The cache is a fresh one of the test's own.
#   compiler_cache_test.sh <cmake> <generator> <cmake module folder> <work dir>
set -euo pipefail
cmake=$1 generator=$2 modules=$3 work=$4

fail() { echo "FAILED: $*" >&2; exit 1; }
command -v ccache >/dev/null || fail "ccache is not installed (scripts/setup.sh installs it)"

rm -rf "$work"
mkdir -p "$work/first/cmake"
trap 'rm -rf "$work"' EXIT
export CCACHE_DIR=$work/cache
unset CCACHE_DISABLE CCACHE_RECACHE CCACHE_BASEDIR CCACHE_NOHASHDIR

cp "$modules/CompilerCache.cmake" "$modules/UnityBatches.cmake" "$work/first/cmake/"
cat >"$work/first/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.22)
project(CacheProbe LANGUAGES CXX)
include(cmake/CompilerCache.cmake)
include(cmake/UnityBatches.cmake)
if(NOT CMAKE_CXX_COMPILER_LAUNCHER)
  message(FATAL_ERROR "no compiler launcher: ccache is not in front of the compiler")
endif()
add_executable(probe main.cpp parts/left.cpp parts/right.cpp)
kavelo_unity_batches(probe 8 parts/left.cpp parts/right.cpp)
target_compile_options(probe PRIVATE -g)
CMAKE
echo '#define PROBE_WORD "first"' >"$work/first/word.h"
printf '#include <cstdio>\n#include "word.h"\nint left();\nint right();\n%s\n' \
  'int main() { std::printf("%s %d %d%d\n", PROBE_WORD, 1, left(), right()); }' >"$work/first/main.cpp"
mkdir "$work/first/parts"
# A batched source that names itself, as GoogleTest's assertions do: the batch must name it alike
# in every clone.
echo 'int left() { return __FILE__[0] ? 3 : 0; }' >"$work/first/parts/left.cpp"
echo 'int right() { return 4; }' >"$work/first/parts/right.cpp"

build() { # <source folder>: the program's output after a build in <source folder>/build
  "$cmake" -S "$1" -B "$1/build" -G "$generator" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  "$cmake" --build "$1/build" >/dev/null
  "$1/build/probe"
}
ccache_count() { ccache --print-stats | awk -F'\t' -v key="$1" '$1 == key { n += $2 } END { print n + 0 }'; }
hits() { echo $(( $(ccache_count direct_cache_hit) + $(ccache_count preprocessed_cache_hit) )); }

[ "$(build "$work/first")" = "first 1 34" ] || fail "the first build's program"
cp -a "$work/first" "$work/second"
rm -rf "$work/second/build"
before=$(hits) misses=$(ccache_count cache_miss)
[ "$(build "$work/second")" = "first 1 34" ] || fail "the copy's program"
[ "$(hits)" -ge $((before + 2)) ] || fail "the copy at another path found its objects not in the cache"
[ "$(ccache_count cache_miss)" -eq "$misses" ] || fail "the copy at another path compiled $(( $(ccache_count cache_miss) - misses )) object(s) again"
strings "$work/second/build/probe" | grep -q "$work/first" && fail "the copy's program names the first folder"

echo '#define PROBE_WORD "second"' >"$work/second/word.h"
[ "$(build "$work/second")" = "second 1 34" ] || fail "a changed header did not reach the program"
sed -i 's/PROBE_WORD, 1,/PROBE_WORD, 2,/' "$work/second/main.cpp"
[ "$(build "$work/second")" = "second 2 34" ] || fail "a changed source did not reach the program"
echo 'int right() { return 5; }' >"$work/second/parts/right.cpp"
[ "$(build "$work/second")" = "second 2 35" ] || fail "a changed source of a batch did not reach the program"
# The first folder, built again from scratch, is served its own objects, not the copy's.
rm -rf "$work/first/build"
[ "$(build "$work/first")" = "first 1 34" ] || fail "the first folder's program after the copy's changes"
echo "The cache served the copy, and every change reached its program."
