#!/usr/bin/env bash
# scripts/ia32.sh: makes 32-bit x86 programs runnable; quiet when they run.
# Some kernels are built or booted without 32-bit support; there the 32-bit
# tree's programs are run by qemu's user-mode emulator, registered with
# binfmt_misc so that every exec of one (by ctest, by a test that starts the
# probe) goes through it. The registration line is setup-lib.sh's, which
# scripts/test.sh also writes, under a name of its own, for the run of the
# 32-bit tests under the emulator where the kernel runs them.
#
# Needs gcc with 32-bit support (g++-multilib, from scripts/deps.sh). Where
# the kernel does not run 32-bit programs it also needs root or sudo, and
# qemu-i386 (Debian's qemu-user, installed with apt-get when missing). Whatever
# of that is missing, it stops before changing anything, names what is
# missing and says how to go on (exit 1).
set -euo pipefail
readonly QEMU_PACKAGE=qemu-user

here=.
[[ ${BASH_SOURCE[0]} != */* ]] || here=${BASH_SOURCE[0]%/*}
. "$here/setup-lib.sh"

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'int main(void) { return 0; }' > "$probe/t.c"
gcc -m32 "$probe/t.c" -o "$probe/t32" 2>"$probe/gcc.log" ||
  refuse "gcc cannot build a 32-bit program (gcc -m32):" "$(head -n 3 "$probe/gcc.log")" \
    "Install g++-multilib ('bash scripts/deps.sh' does), then rerun."
"$probe/t32" 2>/dev/null && exit 0

echo "this kernel does not run 32-bit programs: registering qemu-i386"
root_or_sudo "this kernel does not run 32-bit programs, and registering qemu-i386 for them" \
  "with binfmt_misc needs root or sudo. As root, install $QEMU_PACKAGE and run this script," \
  "then rerun."
qemu=$(command -v qemu-i386 || true)
if [ -z "$qemu" ]; then
  command -v apt-get >/dev/null ||
    refuse "this kernel does not run 32-bit programs and qemu-i386 is not installed;" \
      "there is no apt-get to install it. Install qemu's user-mode emulator (Debian's" \
      "$QEMU_PACKAGE) yourself, then rerun."
  $SUDO apt-get update -qq &&
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$QEMU_PACKAGE" >/dev/null ||
    refuse "installing $QEMU_PACKAGE failed (its messages are above); install it yourself, then rerun."
  qemu=$(command -v qemu-i386) ||
    refuse "$QEMU_PACKAGE is installed but gives no qemu-i386 on PATH."
fi
if [ ! -e "$BINFMT/register" ]; then
  $SUDO mount -t binfmt_misc binfmt_misc "$BINFMT" ||
    refuse "binfmt_misc could not be mounted on $BINFMT (in a container, the host must" \
      "register qemu-i386 for 32-bit programs)."
fi
if [ ! -e "$BINFMT/qemu-i386" ]; then
  binfmt_i386 qemu-i386 "$qemu" | $SUDO tee "$BINFMT/register" >/dev/null
fi
"$probe/t32" || refuse "qemu-i386 is registered ($BINFMT/qemu-i386) but 32-bit programs still do not run."
