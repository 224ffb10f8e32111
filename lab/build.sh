#!/usr/bin/env bash
# Builds the lab's guest once per machine and prints the folder that holds it: Debian's 6.12
# kernel (its package fetched with apt-get download and unpacked, never installed on this
# machine), its modules with their dependency lists, and a small initramfs of busybox-static
# whose /init mounts this machine's root over 9p. The folder is kept under the user's cache
# ($KAVELO_LAB_CACHE, else $XDG_CACHE_HOME/kavelo-lab, else ~/.cache/kavelo-lab), one per kernel
# release and version of the guest's init, and reused while both stay the same. lab/run.sh calls it
# holding the cache's lock ($cache/.lock), and holds a shared lock on the folder it boots
# (<folder>/lock) while its guest runs: an older folder goes only when no run holds it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${KAVELO_LAB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kavelo-lab}
# The kernel's meta package of this series names the newest release Debian serves.
series=${KAVELO_LAB_KERNEL_SERIES:-linux-image-6.12-amd64}

say() { echo "lab: $*" >&2; }

# The release the meta package depends on now ("6.12.118+deb12-amd64"); nothing when apt knows none.
wanted_release() {
  apt-cache depends "$series" 2>/dev/null |
    sed -n 's/^ *Depends: linux-image-\([0-9][^ ]*-amd64\)$/\1/p' | head -n 1
}

# The newest release unpacked here before, for a machine whose package lists no longer name one.
cached_release() {
  find "$cache" -mindepth 2 -maxdepth 2 -name ready -printf '%h\n' 2>/dev/null |
    xargs -r -n 1 basename | sed 's/-[0-9a-f]\{12\}$//' | sort -V | tail -n 1
}

# What the initramfs is made of: a change to either makes a new one.
init_hash() { cat "$here/init" "$0" | sha256sum | cut -c 1-12; }

# The 9p stack the initramfs loads before it can reach this machine's root, in load order.
INITRAMFS_MODULES=(kernel/fs/netfs/netfs kernel/net/9p/9pnet kernel/net/9p/9pnet_virtio kernel/fs/9p/9p
  kernel/fs/overlayfs/overlay)

unpack_kernel() { # <release> <folder>
  local release=$1 dir=$2 download
  download=$(mktemp -d)
  trap 'rm -rf "$download"' RETURN
  say "fetching linux-image-$release-unsigned (once per machine)"
  (cd "$download" && apt-get download -q "linux-image-$release-unsigned" >/dev/null 2>&1) || {
    apt-get update -qq >/dev/null 2>&1 || true
    (cd "$download" && apt-get download -q "linux-image-$release-unsigned" >/dev/null)
  }
  dpkg-deb -x "$download"/linux-image-*.deb "$dir/root"
  depmod -b "$dir/root" "$release"
  cp "$dir/root/boot/vmlinuz-$release" "$dir/vmlinuz"
}

make_initramfs() { # <release> <folder>
  local release=$1 dir=$2 stage module
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' RETURN
  mkdir -p "$stage"/{bin,dev,proc,sys,host,newroot,modules}
  cp /bin/busybox "$stage/bin/busybox"
  ln -s busybox "$stage/bin/sh"
  for module in "${INITRAMFS_MODULES[@]}"; do
    xz -dc "$dir/root/lib/modules/$release/$module.ko.xz" >"$stage/modules/$(basename "$module").ko"
  done
  install -m 0755 "$here/init" "$stage/init"
  (cd "$stage" && find . | LC_ALL=C sort | busybox cpio -o -H newc 2>/dev/null) | gzip -1 >"$dir/initramfs.gz"
}

release=$(wanted_release)
if [ -z "$release" ]; then
  release=$(cached_release)
  [ -n "$release" ] || { say "apt knows no package $series (run apt-get update) and none is cached in $cache"; exit 1; }
fi
dir=$cache/$release-$(init_hash)
if [ ! -e "$dir/ready" ]; then
  rm -rf "$dir"
  mkdir -p "$dir"
  # Another release's unpacked kernel is taken rather than fetched again when only the init changed.
  other=$(find "$cache" -mindepth 1 -maxdepth 1 -name "$release-*" -type d ! -path "$dir" -exec test -e {}/ready \; -print -quit 2>/dev/null || true)
  if [ -n "$other" ]; then
    cp -a "$other/root" "$other/vmlinuz" "$dir/"
  else
    unpack_kernel "$release" "$dir"
  fi
  make_initramfs "$release" "$dir"
  echo "$release" >"$dir/release"
  touch "$dir/lock" "$dir/ready"
fi
[ -e "$dir/lock" ] || touch "$dir/lock"
# Older guests of this machine go (one kernel is about 500 MB unpacked), but for those a run of the
# lab is booting.
for old in "$cache"/*/; do
  old=${old%/}
  [ "$old" != "$dir" ] && [ -d "$old" ] || continue
  if [ ! -e "$old/lock" ] || flock -n -x "$old/lock" true; then
    rm -rf "$old"
  fi
done
echo "$dir"
