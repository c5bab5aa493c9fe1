#!/usr/bin/env bash
# The README's two set-up commands on a fresh machine: a minimal Debian 12 (bookworm) made with
# debootstrap, with only cmake and g++ installed, into which this checkout (its HEAD commit) is
# cloned twice, for root (in /usr/local/src) and for the user "sysop" (no sudo). In order:
#   1. sysop: bash scripts/demo.sh   fails with status 1, names the missing packages and the
#                                    line to run as root, and leaves nothing in /tmp
#   2. root:  bash scripts/demo.sh   installs those packages itself (apt-get) and passes
#   3. root:  the line sysop was given, as printed: installs nothing more, and succeeds
#             bash scripts/test.sh   passes
#   4. sysop: bash scripts/demo.sh && bash scripts/test.sh   pass
# Needs root, debootstrap and git (the group "full" of install-deps.sh). The only network is
# Debian's archive, at the mirror this machine's apt uses. The debootstrapped system is kept as
# a tarball, and the packages installed into it, under $QUORVANE_CHROOT_CACHE
# (/var/cache/quorvane-chroot), so a later run downloads almost nothing.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cache=${QUORVANE_CHROOT_CACHE:-/var/cache/quorvane-chroot}
suite=bookworm

# The chroot lives in a scratch directory, and everything that mounts or runs inside it runs in
# mount and process namespaces of their own (the part below, started with --inside): when that
# part ends, however it ends, its mounts and its processes go with it. The scratch directory is
# then removed from out here, where nothing is mounted in it.
if [[ "${1:-}" != --inside ]]; then
  [ "$(id -u)" -eq 0 ] || { echo "fresh-machine: needs root (debootstrap, chroot)" >&2; exit 2; }
  work=$(mktemp -d /var/tmp/quorvane-fresh.XXXXXX)
  status=0
  unshare --mount --propagation private --pid --fork bash "$0" --inside "$work" || status=$?
  if grep -q " $work/" /proc/self/mountinfo; then
    echo "fresh-machine: $work still has mounts; not removed" >&2
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
fi
work=$2

started=$SECONDS
say() { printf 'fresh-machine: [%3ds] %s\n' $((SECONDS - started)) "$*"; }

# This machine's Debian archive lines for the suite and its updates, as apt knows them.
sources=$(apt-get indextargets --format '$(TARGET_OF) $(REPO_URI) $(RELEASE) $(COMPONENT)' |
          awk -v suite="$suite" '$1 == "deb" && ($3 == suite || index($3, suite "-") == 1)' |
          sort -u)
mirror=$(awk -v suite="$suite" '$3 == suite {print $2; exit}' <<<"$sources")
[ -n "$mirror" ] || { echo "fresh-machine: apt here knows no $suite archive" >&2; exit 1; }

mkdir -p "$cache/archives/partial"
tarball=$cache/$suite-minbase-cmake-g++.tar
if [ ! -f "$tarball" ]; then
  say "debootstrap $suite from $mirror into $tarball (once)"
  build=$work/debootstrap
  debootstrap --variant=minbase --include=cmake,g++ "$suite" "$build" "$mirror" \
    >"$work/debootstrap.log" 2>&1 || { tail -20 "$work/debootstrap.log"; exit 1; }
  tar -C "$build" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
fi

log=$work/log
root=$work/root
mkdir "$root"
tar -C "$root" -xf "$tarball"
chmod 755 "$root"
say "fresh $suite with cmake and g++ only, from $tarball"
# A mount point of its own, so that the tests' mount namespaces work inside it; a /dev of its
# own, with the few devices a build and its tests use, and nothing of this machine's /dev.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t tmpfs -o mode=755 tmpfs "$root/dev"
for device in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
  IFS=: read -r name major minor <<<"$device"
  mknod -m 666 "$root/dev/$name" c "$major" "$minor"
done
mkdir "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
ln -s /proc/self/fd "$root/dev/fd"
for fd in 0:stdin 1:stdout 2:stderr; do ln -s "/proc/self/fd/${fd%%:*}" "$root/dev/${fd#*:}"; done
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mount --bind "$cache/archives" "$root/var/cache/apt/archives"
cp /etc/resolv.conf "$root/etc/resolv.conf"
printf '%s\n' "$sources" >"$root/etc/apt/sources.list"
chroot "$root" useradd --create-home --shell /bin/bash sysop
# Root's checkout where the tests' unprivileged runs (nobody) can reach the build: not in
# /root, whose mode is 0700.
git clone -q --no-hardlinks "$source_dir" "$root/usr/local/src/quorvane"
git clone -q --no-hardlinks "$source_dir" "$root/home/sysop/quorvane"
chroot "$root" chown -R sysop:sysop /home/sysop/quorvane

# A login's environment, nothing of this machine's.
as_root() { chroot "$root" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
              bash -c "cd /usr/local/src/quorvane && $1"; }
as_sysop() { chroot --userspec=sysop:sysop "$root" env -i HOME=/home/sysop USER=sysop \
               PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 bash -c "cd ~/quorvane && $1"; }
# A failure shows the end of the step's output; the whole of it is kept beside the cache.
fail() {
  echo "fresh-machine: FAILED: $*" >&2
  tail -40 "$log" >&2
  cp "$log" "$cache/last-failure.log"
  echo "fresh-machine: the whole output of that step is in $cache/last-failure.log" >&2
  exit 1
}

# 1. The user without root or sudo.
tmp_before=$(ls -A "$root/tmp")
status=0
as_sysop "bash scripts/demo.sh" >"$log" 2>&1 || status=$?
cat "$log"
[ "$status" -eq 1 ] || fail "sysop's demo.sh exited $status, not 1"
[ "$(ls -A "$root/tmp")" == "$tmp_before" ] || fail "sysop's demo.sh left files in /tmp"
line=$(sed -n 's/^  \(apt-get update && apt-get install -y --no-install-recommends [a-z0-9.+ -]*\)$/\1/p' "$log")
[ -n "$line" ] || fail "sysop was not given the line to run as root"
say "sysop: demo.sh exited 1 with the line for root; /tmp as it was"

# 2. Root, on the same machine: demo.sh installs what is missing.
as_root "bash scripts/demo.sh" >"$log" 2>&1 || fail "root's demo.sh"
grep -E '^(install-deps|== exit status)' "$log" | cut -c1-160
say "root: demo.sh passed"

# 3. The line sysop was given, as root.
chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
  bash -c "$line" >"$log" 2>&1 || fail "the line for root: $line"
say "root: the line for root succeeded: $line"
as_root "bash scripts/test.sh" >"$log" 2>&1 || fail "root's test.sh"
grep -E 'tests passed|^skipped: |\(Skipped\)' "$log"
say "root: test.sh passed"

# 4. The user again, now that the packages are there.
as_sysop "bash scripts/demo.sh" >"$log" 2>&1 || fail "sysop's demo.sh, second time"
grep '^== exit status' "$log"
as_sysop "bash scripts/test.sh" >"$log" 2>&1 || fail "sysop's test.sh"
grep -E 'tests passed|^skipped: |\(Skipped\)' "$log"
say "sysop: demo.sh and test.sh passed"
