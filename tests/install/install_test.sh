#!/usr/bin/env bash
# Installs the SDK into a temporary prefix, checks what lies there, then builds and runs a small
# application against it twice: with pkg-config and a plain compiler call, and as a CMake project
# with find_package(KaveloSDK); and a program of the base alone (consumer-base/ beside the
# consumer) both ways too. Each installed header must compile on its own.
#   install_test.sh <cmake> <generator> <c++> <extra compiler flags> <build dir> <libdir> <includedir>
#                   <version> <consumer source dir> <work dir>
set -euo pipefail
cmake=$1 generator=$2 cxx=$3 flags=$4 build=$5 libdir=$6 includedir=$7 version=$8 consumer=$9 work=${10}

fail() { echo "FAILED: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }

lib=$prefix/$libdir
inc=$prefix/$includedir/KaveloSDK
major=${version%%.*}

# Each library (the SDK and its base), its SONAME link and the development link.
for name in KaveloSDK KaveloBase; do
  [ -f "$lib/lib$name.so.$version" ] && [ ! -L "$lib/lib$name.so.$version" ] || fail "no lib$name.so.$version"
  [ "$(readlink "$lib/lib$name.so.$major")" = "lib$name.so.$version" ] || fail "lib$name.so.$major link"
  [ "$(readlink "$lib/lib$name.so")" = "lib$name.so.$major" ] || fail "lib$name.so link"
  soname=$(readelf -d "$lib/lib$name.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$name.so.$major" ] || fail "SONAME of lib$name is '$soname'"
done
# The base needs no library but the C++ library and the system's (and a sanitizer's runtime).
others=$(readelf -d "$lib/libKaveloBase.so.$version" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
  grep -Ev '^(libc|libm|libgcc_s|libstdc\+\+|ld-linux-.*|libasan|libubsan|libtsan)\.so' || true)
[ -z "$others" ] || fail "libKaveloBase needs $others"

# Exactly the public headers of the source tree (three folders above the consumer project): the
# SDK's in include/KaveloSDK, the base's in include/kavelo-base; each compiles on its own, the
# base's with the base's folder alone.
source_include=$consumer/../../../include
diff <(cd "$source_include" && ls -p | grep -v /) <(ls "$inc") || fail "installed headers differ from include/"
diff <(cd "$source_include/kavelo-base" && ls) <(ls "$prefix/$includedir/kavelo-base") ||
  fail "installed base headers differ from include/kavelo-base/"
for header in "$inc"/*.h; do
  echo "#include <$(basename "$header")>" |
    "$cxx" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$inc" -x c++ - ||
    fail "$(basename "$header") does not compile on its own"
done
for header in "$prefix/$includedir"/kavelo-base/*.h; do
  echo "#include <kavelo-base/$(basename "$header")>" |
    "$cxx" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/$includedir" -x c++ - ||
    fail "kavelo-base/$(basename "$header") does not compile on its own"
done

# The command-line program, which finds the installed library on its own, and its man page.
[ -x "$prefix/bin/kavelo" ] || fail "no bin/kavelo"
[ "$(env -u LD_LIBRARY_PATH "$prefix/bin/kavelo" --version)" = "kavelo $version" ] || fail "bin/kavelo --version"
[ -f "$prefix/share/man/man1/kavelo.1" ] || fail "no share/man/man1/kavelo.1"
# The GStreamer plugin in the prefix's plugin folder, finding the installed library on its own; a
# normal build's is loaded by gst-inspect-1.0 from there (a sanitizer build's needs its runtime
# first in the program, which gst-inspect-1.0 is not built with).
plugin=$lib/gstreamer-1.0/libgstkavelo.so
[ -f "$plugin" ] || fail "no $libdir/gstreamer-1.0/libgstkavelo.so"
found=$(env -u LD_LIBRARY_PATH ldd "$plugin" | sed -n "s/^[[:space:]]*libKaveloSDK\.so\.$major => \(.*\) (0x.*/\1/p")
[ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$lib/libKaveloSDK.so.$major")" ] ||
  fail "the plugin does not find $lib/libKaveloSDK.so.$major (it finds '$found')"
if [ -z "$flags" ]; then
  env -u LD_LIBRARY_PATH GST_PLUGIN_SYSTEM_PATH_1_0="$lib/gstreamer-1.0" GST_PLUGIN_PATH_1_0= \
    GST_REGISTRY_1_0="$work/gst-registry.bin" GST_REGISTRY_FORK=no gst-inspect-1.0 kavelosrc >"$work/inspect.log" 2>&1 ||
    { cat "$work/inspect.log"; fail "gst-inspect-1.0 kavelosrc from the installed plugin"; }
fi
# The udev rules file, byte for byte the source tree's.
cmp -s "$consumer/../../../udev/70-kavelo.rules" "$prefix/lib/udev/rules.d/70-kavelo.rules" ||
  fail "no lib/udev/rules.d/70-kavelo.rules"
# The tmpfiles.d entry of the machine's firmware history folder, the source tree's.
cmp -s "$consumer/../../../tmpfiles/kavelo.conf" "$prefix/lib/tmpfiles.d/kavelo.conf" ||
  fail "no lib/tmpfiles.d/kavelo.conf"

# The shells' completion scripts where bash-completion, zsh and fish look for them, each the one the
# installed program prints; bash reads its own.
for shell_and_file in bash:bash-completion/completions/kavelo zsh:zsh/site-functions/_kavelo \
                      fish:fish/vendor_completions.d/kavelo.fish; do
  shell=${shell_and_file%%:*} file=$prefix/share/${shell_and_file#*:}
  [ -s "$file" ] || fail "no ${file#"$prefix/"}"
  cmp -s "$file" <(env -u LD_LIBRARY_PATH "$prefix/bin/kavelo" completion "$shell") ||
    fail "${file#"$prefix/"} is not what kavelo completion $shell prints"
done
bash -n "$prefix/share/bash-completion/completions/kavelo" || fail "bash does not read its completion script"

expect_greeting() { # <program>
  local out
  out=$("$1") || fail "$1 exited with $?"
  grep -q "Hello KaveloSDK!" <<<"$out" && grep -q "Version: $version" <<<"$out" || fail "$1 printed: $out"
}

# pkg-config and a plain compiler call.
export PKG_CONFIG_PATH=$lib/pkgconfig
[ "$(pkg-config --modversion kavelosdk)" = "$version" ] || fail "pkg-config version"
pc_libdir=$(pkg-config --variable=libdir kavelosdk)
[ "$(realpath "$pc_libdir")" = "$(realpath "$lib")" ] || fail "pkg-config libdir $pc_libdir"
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++17 $flags "$consumer/main.cpp" -o "$work/consumer-pkgconfig" \
  $(pkg-config --cflags --libs kavelosdk) -Wl,-rpath,"$pc_libdir" || fail "build with pkg-config"
expect_greeting "$work/consumer-pkgconfig"

# A CMake project with find_package; a newer major version is refused.
configure() { # <binary dir> <wanted version>
  "$cmake" -S "$consumer" -B "$1" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_PREFIX_PATH="$prefix" -DKAVELO_WANTED_VERSION="$2" >"$1.log" 2>&1
}
configure "$work/cmake" "$major" || { cat "$work/cmake.log"; fail "find_package(KaveloSDK $major)"; }
grep -q -- "-- KaveloSDK $version" "$work/cmake.log" || fail "package version"
"$cmake" --build "$work/cmake" >"$work/cmake-build.log" 2>&1 || { cat "$work/cmake-build.log"; fail "build with CMake"; }
expect_greeting "$work/cmake/consumer"
! configure "$work/cmake-newer" "$((major + 1))" || fail "find_package(KaveloSDK $((major + 1))) accepted $version"
grep -q "KaveloSDKConfig.cmake, version: $version" "$work/cmake-newer.log" || fail "no version refusal"

# A program of the base alone: with pkg-config, and with find_package(KaveloBase). It needs no
# library of the SDK's, and reports what the base did for it.
base_consumer=$consumer/../consumer-base
expect_base() { # <program>
  local out records=$work/records-$(basename "$1")
  rm -rf "$records" && mkdir "$records"
  out=$(env -u LD_LIBRARY_PATH "$1" "$records") || fail "$1 exited with $?"
  [ "$out" = "$(printf 'read 1 11 one record\nmissing 1 cannot open %s/missing.img: No such file or directory\norder 1' "$records")" ] ||
    fail "$1 printed: $out"
  ! readelf -d "$1" | grep -q 'libKaveloSDK' || fail "$1 needs libKaveloSDK"
}
[ "$(pkg-config --modversion kavelo-base)" = "$version" ] || fail "pkg-config kavelo-base version"
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++17 $flags "$base_consumer/main.cpp" -o "$work/base-consumer-pkgconfig" \
  $(pkg-config --cflags --libs kavelo-base) -Wl,-rpath,"$(pkg-config --variable=libdir kavelo-base)" ||
  fail "build of the base's program with pkg-config"
expect_base "$work/base-consumer-pkgconfig"
"$cmake" -S "$base_consumer" -B "$work/cmake-base" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_PREFIX_PATH="$prefix" -DKAVELO_WANTED_VERSION="$major" >"$work/cmake-base.log" 2>&1 ||
  { cat "$work/cmake-base.log"; fail "find_package(KaveloBase $major)"; }
grep -q -- "-- KaveloBase $version" "$work/cmake-base.log" || fail "base package version"
"$cmake" --build "$work/cmake-base" >"$work/cmake-base-build.log" 2>&1 ||
  { cat "$work/cmake-base-build.log"; fail "build of the base's program with CMake"; }
expect_base "$work/cmake-base/base_consumer"

echo "OK"
