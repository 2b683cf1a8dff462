#!/usr/bin/env bash
# setup_scripts_test.sh SOURCE: the refusals of scripts/deps.sh and
# scripts/ia32.sh, the two set-up scripts the README's two commands run first.
#
# Each case runs a script with a PATH of its own: a folder of stand-ins for
# dpkg, apt-get, apt-cache, sudo, id, gcc, mount and tee (each logs its
# arguments and answers as the case says), then a folder with the few real
# programs the scripts use. No case installs, mounts or registers anything: a
# case that would is a failure, seen in the log of calls. Checked: a system
# without dpkg and apt-get, another architecture, missing packages without
# root or sudo, packages the sources do not offer, a registry that cannot be
# reached, and gcc without 32-bit support, each refused (exit 1) before
# anything is installed, with a message naming what is missing; and the
# quiet success when nothing is missing.
set -uo pipefail
source=$(cd "${1:?usage: setup_scripts_test.sh SOURCE}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

# The real programs the scripts may use besides the stand-ins.
real=$work/real
mkdir "$real"
for prog in env mktemp rm head cat chmod; do
  ln -s "$(command -v "$prog")" "$real/$prog"
done
bash=$(command -v bash)

# stand_in NAME BODY: a stand-in command in $work/fake that logs its call to
# $work/calls and then runs BODY (sh), which sees the arguments as "$@".
stand_in() {
  mkdir -p "$work/fake"
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\n%s\n' "$1" "$work" "$2" > "$work/fake/$1"
  chmod +x "$work/fake/$1"
}
# reset: a new case: no calls yet, and only the stand-ins that must never
# run (mount, tee: they would register an emulator).
reset() {
  rm -rf "$work/fake" "$work/calls"
  : > "$work/calls"
  stand_in mount 'exit 0'
  stand_in tee 'exit 0'
}

# expect NAME CODE SCRIPT [PATTERN...]: runs scripts/SCRIPT with the
# stand-ins; passes when it exits CODE and its output holds every PATTERN
# (extended regular expressions); a PATTERN beginning with '!' must not be
# in the log of calls instead, and the PATTERN "(quiet)" asks for no output.
expect() {
  local name=$1 code=$2 script=$3 out rc ok=1 p
  shift 3
  out=$(PATH="$work/fake:$real" "$bash" "$source/scripts/$script" 2>&1)
  rc=$?
  [ "$rc" = "$code" ] || ok=0
  for p in "$@"; do
    if [ "$p" = "(quiet)" ]; then
      [ -z "$out" ] || ok=0
    elif [ "${p:0:1}" = '!' ]; then
      if grep -Eq -- "${p:1}" "$work/calls"; then ok=0; fi
    elif ! grep -Eq -- "$p" <<<"$out"; then
      ok=0
    fi
  done
  if [ "$ok" = 1 ]; then
    passed=$((passed + 1))
    echo "ok: $name"
  else
    failed=$((failed + 1))
    echo "FAILED: $name (exit $rc, expected $code; patterns: $*)"
    echo "  output:"; sed 's/^/    | /' <<<"$out"
    echo "  calls:"; sed 's/^/    | /' "$work/calls"
  fi
}

# --- scripts/deps.sh -----------------------------------------------------------
# dpkg_with MISSING...: a dpkg of an amd64 system that lacks the packages named.
dpkg_with() {
  stand_in dpkg "case \"\$1\" in
  --print-architecture) echo \${FAKE_ARCH:-amd64} ;;
  -s) case \" $* \" in *\" \$2 \"*) exit 1 ;; esac ;;
esac
exit 0"
}
root() { stand_in id 'echo 0'; }
user() { stand_in id 'echo 1000'; }
# apt_offering AVAILABLE...: apt-get and apt-cache of sources that offer only
# the packages named.
apt_offering() {
  stand_in apt-get 'exit 0'
  stand_in apt-cache "case \" $* \" in *\" \$2 \"*) printf '%s:\n  Installed: (none)\n  Candidate: 1.0\n' \"\$2\" ;; esac"
}

reset; root
expect "deps.sh: no dpkg or apt-get" 1 deps.sh "no dpkg or apt-get" "libclang-rt-14-dev" \
  "scripts/build.sh" "!."

reset; root; dpkg_with; apt_offering cmake
export FAKE_ARCH=arm64
expect "deps.sh: not amd64" 1 deps.sh "arm64" "amd64" "!^(apt-get|apt-cache|id) "
unset FAKE_ARCH

reset; user; dpkg_with; apt_offering
expect "deps.sh: nothing missing is quiet, even without root" 0 deps.sh "(quiet)" \
  "!^(apt-get|apt-cache|id|sudo) "

reset; user; dpkg_with cmake ccache; apt_offering cmake ccache
expect "deps.sh: missing packages, no root, no sudo" 1 deps.sh "missing" "root or sudo" \
  "cmake ccache" "rerun" "!^(apt-get|apt-cache) "

reset; root; dpkg_with cmake libclang-rt-14-dev; apt_offering cmake
expect "deps.sh: a package the sources do not offer" 1 deps.sh \
  "do not offer: libclang-rt-14-dev$" "bookworm" "nothing was installed" "!^apt-get install"

reset; root; dpkg_with cmake; apt_offering cmake; stand_in apt-get '[ "$1" != update ]'
expect "deps.sh: the registry cannot be reached" 1 deps.sh "could not be reached" "cmake" \
  "!^apt-get install"

reset; user; dpkg_with cmake ccache; apt_offering cmake ccache; stand_in sudo 'exec "$@"'
expect "deps.sh: missing packages installed through sudo" 0 deps.sh "installing: cmake ccache"
grep -q '^sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq cmake ccache$' "$work/calls" &&
  grep -q '^apt-get install -y -qq cmake ccache$' "$work/calls" ||
  { failed=$((failed + 1)); echo "FAILED: deps.sh: the install goes through sudo"; cat "$work/calls"; }

# --- scripts/ia32.sh -----------------------------------------------------------
# gcc_making RC: a gcc whose program exits RC when run (1: a kernel that does
# not run 32-bit programs).
gcc_making() {
  stand_in gcc "while [ \$# -gt 1 ]; do [ \"\$1\" = -o ] && out=\$2; shift; done
printf '#!/bin/sh\nexit $1\n' > \"\$out\"; chmod +x \"\$out\""
}
reset; root; stand_in gcc 'echo "fatal error: sys/cdefs.h: No such file or directory" >&2; exit 1'
expect "ia32.sh: gcc without 32-bit support" 1 ia32.sh "gcc -m32" "sys/cdefs.h" "g\+\+-multilib" \
  "!^(mount|tee|apt-get) "

reset; user; gcc_making 0
expect "ia32.sh: 32-bit programs run: quiet" 0 ia32.sh "(quiet)" "!^(mount|tee|apt-get|id) "

reset; user; gcc_making 1
expect "ia32.sh: no 32-bit support, no root, no sudo" 1 ia32.sh "root or sudo" "qemu-user" \
  "!^(mount|tee|apt-get) "

reset; root; gcc_making 1
expect "ia32.sh: no qemu-i386 and no apt-get" 1 ia32.sh "qemu-i386 is not installed" \
  "qemu-user" "!^(mount|tee) "

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
