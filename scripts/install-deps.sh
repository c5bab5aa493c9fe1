#!/usr/bin/env bash
# Installs, from Debian's packages, what the build and the tests need, when it is missing.
#   scripts/install-deps.sh [GROUP]...      (default: base)
# Groups:
#   base   the build and the plain test run (scripts/test.sh)
#   full   also the sanitizer and fuzzing run, the package's lint, the aarch64 cross build
#          with its tests under qemu, and the Windows cross build with its tests under wine
#          (CI, QUORVANE_FULL=1)
# A package goes into the group of the first run that needs it.
set -euo pipefail

declare -A group=(
  [base]="cmake g++ make libgtest-dev python3 nlohmann-json3-dev
          dpkg-dev file
          groff-base man-db bsdextrautils
          tmux util-linux e2fsprogs"
  [full]="clang-16 libclang-rt-16-dev
          lintian
          g++-aarch64-linux-gnu qemu-user
          g++-mingw-w64-x86-64-posix wine wine64"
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

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "install-deps: installing ${missing[*]}"
log=$(mktemp /tmp/quorvane-install-deps.XXXXXX)
if $sudo apt-get update -qq >"$log" 2>&1 &&
   $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
     "${missing[@]}" >>"$log" 2>&1; then
  rm -f "$log"
else
  cat "$log" >&2
  echo "install-deps: apt-get failed; its output is above and in $log" >&2
  exit 1
fi
