#!/usr/bin/env bash
# Installs, from Debian's packages, what the build and the tests need, when it is missing.
#   scripts/install-deps.sh [GROUP]...      (default: base)
# Groups:
#   base   the build and the plain test run (scripts/test.sh)
#   full   also the sanitizer and fuzzing run, the package's lint, the aarch64 cross build
#          with its tests under qemu, the Windows cross build with its tests under wine, and
#          the fresh-machine check in a Debian chroot (CI, QUORVANE_FULL=1)
# A package goes into the group of the first run that needs it.
#
# Each package is checked on its own, and only the missing ones are installed: as root with
# apt-get, otherwise through sudo. Without root and without sudo it names the missing packages
# and the one line to run as root, and exits 1. It leaves no file behind: apt-get's output is
# kept in memory and shown only when apt-get fails.
set -euo pipefail

declare -A group=(
  [base]="cmake g++ make libgtest-dev python3 nlohmann-json3-dev
          dpkg-dev file
          groff-base man-db bsdextrautils
          tmux util-linux e2fsprogs strace systemd locales"
  [full]="clang-16 libclang-rt-16-dev
          lintian
          g++-aarch64-linux-gnu qemu-user
          g++-mingw-w64-x86-64-posix wine wine64
          debootstrap git"
)

packages=()
for name in "${@:-base}"; do
  [[ -v group[$name] ]] || { echo "install-deps: no group '$name' (${!group[*]})" >&2; exit 2; }
  # shellcheck disable=SC2206  # a group is a list of words
  packages+=(${group[$name]})
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

line="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: these packages are missing: ${missing[*]}" >&2
    echo "install-deps: you are not root and there is no sudo; as root, run:" >&2
    echo "  $line" >&2
    echo "install-deps: then run this command again" >&2
    exit 1
  fi
  sudo=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
if ! output=$("${sudo[@]}" apt-get update -qq 2>&1 &&
              "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
                --no-install-recommends "${missing[@]}" 2>&1); then
  printf '%s\n' "$output" >&2
  echo "install-deps: installing failed (the output above); as root, run:" >&2
  echo "  $line" >&2
  exit 1
fi
