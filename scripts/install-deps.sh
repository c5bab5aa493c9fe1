#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages, when it is missing.
set -euo pipefail
packages=(cmake g++ make libgtest-dev python3 tmux util-linux e2fsprogs groff-base man-db file
          bsdextrautils dpkg-dev nlohmann-json3-dev clang libclang-rt-14-dev clang-16 libclang-rt-16-dev)
# The Windows cross-build and wine to run it: in CI and with QUORVANE_FULL=1 only.
if [[ "${CI:-}" == true || "${QUORVANE_FULL:-}" == 1 ]]; then
  packages+=(g++-mingw-w64-x86-64-posix wine wine64)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
