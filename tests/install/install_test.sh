#!/usr/bin/env bash
# Installs the SDK into a temporary prefix, checks what lies there, then builds and runs a small
# application against it twice: with pkg-config and a plain compiler call, and as a CMake project
# with find_package(KaveloSDK). Each installed header must compile on its own.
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

# The library, its SONAME link and the development link.
[ -f "$lib/libKaveloSDK.so.$version" ] && [ ! -L "$lib/libKaveloSDK.so.$version" ] || fail "no libKaveloSDK.so.$version"
[ "$(readlink "$lib/libKaveloSDK.so.$major")" = "libKaveloSDK.so.$version" ] || fail "libKaveloSDK.so.$major link"
[ "$(readlink "$lib/libKaveloSDK.so")" = "libKaveloSDK.so.$major" ] || fail "libKaveloSDK.so link"
soname=$(readelf -d "$lib/libKaveloSDK.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libKaveloSDK.so.$major" ] || fail "SONAME is '$soname'"

# Exactly the public headers of the source tree (three folders above the consumer project), each
# of which compiles on its own.
diff <(cd "$consumer/../../../include" && ls) <(ls "$inc") || fail "installed headers differ from include/"
for header in "$inc"/*.h; do
  echo "#include <$(basename "$header")>" |
    "$cxx" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$inc" -x c++ - ||
    fail "$(basename "$header") does not compile on its own"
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

echo "OK"
