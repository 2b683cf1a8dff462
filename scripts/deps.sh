#!/usr/bin/env bash
# scripts/deps.sh: installs the Debian packages that building and testing
# need and that this machine lacks; quiet when nothing is missing.
#
# Written for Debian 12 "bookworm" on amd64: the list pins bookworm's clang
# runtime (libclang-rt-14-dev), and the 32-bit tree needs amd64's multilib
# compilers and qemu's user-mode emulator (qemu-user: scripts/test.sh runs
# the 32-bit tests under it also where the kernel runs them). Installing
# needs apt-get and dpkg, root or sudo, and the Debian package registry.
# Whatever of that is missing, the script stops before it installs
# anything, names what is missing and says how to go on (exit 1):
#   - no dpkg or apt-get (not a Debian-like system), or not amd64;
#   - packages missing, and neither root nor sudo;
#   - packages missing that the package sources do not offer (another
#     release, or a registry that could not be reached).
set -euo pipefail
pkgs=(cmake ninja-build ccache g++ g++-multilib qemu-user libgtest-dev libgmock-dev googletest
      libbenchmark-dev libboost-dev libicu-dev perl python3 procps clang libclang-rt-14-dev util-linux
      e2fsprogs)
readonly ARCH=amd64

here=.
[[ ${BASH_SOURCE[0]} != */* ]] || here=${BASH_SOURCE[0]%/*}
. "$here/setup-lib.sh"

if ! command -v dpkg >/dev/null || ! command -v apt-get >/dev/null; then
  refuse "no dpkg or apt-get here: this script installs Debian 12 (\"bookworm\") packages." \
    "Install these packages, or your system's equivalents, yourself:" \
    "  ${pkgs[*]}" \
    "then build with 'bash scripts/build.sh TREE' (it installs nothing) and run the" \
    "demonstration on the built trees with 'bash scripts/demo-run.sh build build32'."
fi
arch=$(dpkg --print-architecture)
if [ "$arch" != "$ARCH" ]; then
  refuse "this system is $arch; the build needs $ARCH (x86-64), as its 32-bit tree is built with -m32."
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
((${#missing[@]})) || exit 0

root_or_sudo "these packages are missing, and installing them needs root or sudo:" \
  "  ${missing[*]}" \
  "Install them as root ('apt-get install ${missing[*]}'), then rerun."

echo "installing: ${missing[*]}"
$SUDO apt-get update -qq ||
  refuse "'apt-get update' failed: the Debian package registry could not be reached." \
    "These packages are missing: ${missing[*]}" \
    "Install them yourself, or rerun once the registry can be reached."
unavailable=()
for p in "${missing[@]}"; do
  policy=$(apt-cache policy "$p" 2>/dev/null || true)
  if ! [[ $policy =~ Candidate:\ ([^[:space:]]+) ]] || [ "${BASH_REMATCH[1]}" = "(none)" ]; then
    unavailable+=("$p")
  fi
done
if ((${#unavailable[@]})); then
  refuse "the package sources of this system do not offer: ${unavailable[*]}" \
    "The list is Debian 12 (\"bookworm\")'s; libclang-rt-14-dev is its clang 14 runtime." \
    "Install these or their equivalents yourself (nothing was installed):" \
    "  ${missing[*]}" \
    "then rerun."
fi
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null ||
  refuse "'apt-get install' failed (its messages are above); missing were: ${missing[*]}"
