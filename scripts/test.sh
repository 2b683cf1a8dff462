#!/usr/bin/env bash
# Installs what is missing, replays and fuzzes the fuzz targets from one time
# budget (QEN_FUZZ_SECONDS, default 180); builds the 64-bit, sanitizer and
# 32-bit trees and runs their tests (in the thread-sanitizer tree, the tests
# that start threads or take the kit's locks); builds the product
# configuration and checks that it carries no test hook. Ends with a table of
# the stages' times.
#
# The 32-bit tree's tests run where the kernel runs 32-bit programs, and
# under qemu's user-mode emulator (qemu-i386) where scripts/ia32.sh
# registered it for a kernel that does not. Where the kernel runs them, they
# run a second time with every 32-bit program routed through qemu-i386, so
# that the emulator's path is tested on every machine: a binfmt_misc
# registration of our own name (OWN_I386, below), made for that run and
# removed right after it (by the exit trap too, should the run be cut short).
# What runs them is what a 32-bit program is told by uname(2): the kernel
# answers x86_64, qemu-i386 i686. Registering needs root or sudo (without a
# password prompt), binfmt_misc and qemu-i386; where one of them lacks, the
# second run is skipped, its stage says why, and the test command does not
# fail for it.
#
# The stages overlap so that no core idles while work is left. The fuzz run
# keeps the normal priority, as its budget is wall time. The trees build
# below it, each at a lower priority than the trees before it: on more than
# two cores two at once, so that each build's slow files and link steps leave
# their idle cores to the other; on two cores one at a time, so that the
# earlier trees are ready first and their tests overlap the next build. A
# tree's tests start as soon as it is built, at the normal priority (many
# tests wait on timers, children and pipes, and the builds take what they
# leave idle); one tree's tests run at a time, and the two runs of the 32-bit
# tree's tests one after the other. Each stage's line in the table gives its
# own time, when it ended (so stages that overlapped show as such) and the
# processor time of all it ran, which is what decides how the stages share a
# small machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/ia32.sh
. scripts/setup-lib.sh
# The name of our registration of qemu-i386 with binfmt_misc, which no one
# else uses: we never remove a registration that someone else made.
readonly OWN_I386=qen-test-i386
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
stages=$(mktemp -d)
# What the trees' tests share within this run: the calendar model's verdicts
# on output it has already judged (tools/cal/calmodel.py).
export QEN_TEST_CACHE
QEN_TEST_CACHE=$(mktemp -d)
# unregister_own: removes our registration of qemu-i386, if there is one.
unregister_own() {
  if [ -e "$BINFMT/$OWN_I386" ]; then echo -1 | $SUDO tee "$BINFMT/$OWN_I386" >/dev/null; fi
}
# $stages/.registered exists while our registration may be in place.
cleanup() {
  if [ -e "$stages/.registered" ] && ! unregister_own; then
    echo "could not remove $BINFMT/$OWN_I386; as root: echo -1 > $BINFMT/$OWN_I386" >&2
  fi
  rm -rf "$stages" "$QEN_TEST_CACHE"
}
trap cleanup EXIT

# Root, or sudo that asks for no password: a password prompt in the middle of
# the run would wait without end.
may_register=1
have_root_or_sudo || may_register=0
[ -z "$SUDO" ] || SUDO="sudo -n"
# $stages/.machine32 prints what uname(2) tells a 32-bit program its machine
# is: x86_64 from the kernel, i686 from qemu-i386. It leaves the PER_LINUX32
# personality first (linux32, setarch i686), in which the kernel answers i686
# too.
cat > "$stages/.machine32.c" <<'END'
#include <stdio.h>
#include <sys/personality.h>
#include <sys/utsname.h>
int main(void) {
  struct utsname u;
  int p = personality(0xffffffff);
  if (p == -1 || ((p & PER_MASK) == PER_LINUX32 && personality((p & ~PER_MASK) | PER_LINUX) == -1)) {
    perror("personality");
    return 1;
  }
  if (uname(&u) != 0) {
    perror("uname");
    return 1;
  }
  return printf("%s\n", u.machine) < 0 || fflush(stdout) != 0;
}
END
gcc -m32 -o "$stages/.machine32" "$stages/.machine32.c" ||
  refuse "gcc -m32 cannot build the program that tells what runs 32-bit programs (above)."
# A registration of ours that is left (its run was killed) would route the
# native run through qemu-i386 too.
if [ -e "$BINFMT/$OWN_I386" ] && ! unregister_own; then
  echo "could not remove $BINFMT/$OWN_I386, left by an earlier run"
fi
machine32=$("$stages/.machine32") ||
  refuse "a 32-bit program does not run (above), although scripts/ia32.sh found that they do."
if [ "$machine32" = x86_64 ]; then
  emulate32=1
else
  emulate32=0
  echo "32-bit programs run under an emulator here (they are told the machine is $machine32):" \
    "the 32-bit tests run once"
fi

# stage NAME COMMAND...: runs one stage and notes its time and result in
# $stages (one file a stage, named by its start so the table keeps the
# order); fails when the stage fails. The processor time is the user and
# system time of the stage's waited-for children, as the shell counts it.
# A COMMAND that cannot run what it should sets stage_skipped to why and
# returns 0: the stage is then "skipped", with that reason.
stage() {
  local name=$1 t0=$SECONDS result=ok times=$stages/.times-$BASHPID
  shift
  echo "=== $name"
  stage_skipped=""
  if "$@"; then
    if [ -n "$stage_skipped" ]; then result="skipped: $stage_skipped"; fi
  else
    result=FAILED
  fi
  times > "$times"
  printf '%-26s %6ds %8ds %8ds  %s\n' "$name" $((SECONDS - t0)) "$SECONDS" \
    "$(cpu_seconds "$times")" "$result" \
    > "$stages/$(printf '%06d' "$t0")-$name"
  echo "=== $name: $result after ${SECONDS}s"
  [ "$result" != FAILED ]
}
# cpu_seconds FILE: the processor seconds in FILE, the output of `times`
# (its second line, "XmY.YYYs XmY.YYYs", is the user and system time of the
# shell's children). `times` itself must run in the stage's own shell, its
# output redirected: in a pipe or a command substitution it would run in a
# new process, which has no children yet.
cpu_seconds() {
  awk 'NR == 2 { t = 0
    for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
    printf "%d", t + 0.5 }' "$1"
}
run_tests() { (cd "$1" && ctest -j "$(nproc)" --output-on-failure --timeout 600); }
# emulated_tests TREE: TREE's tests as run_tests runs them, with every 32-bit
# program (those the tests start included) run by qemu-i386 through our
# registration, made for this run and removed right after it.
emulated_tests() {
  local qemu err machine rc=0
  if [ "$may_register" = 0 ]; then
    stage_skipped="no root and no sudo, which registering qemu-i386 with binfmt_misc needs"
    return 0
  fi
  if [ -n "$SUDO" ] && ! $SUDO true 2>/dev/null; then
    stage_skipped="sudo asks for a password to register qemu-i386 (run 'sudo -v' first, or run as root)"
    return 0
  fi
  if ! qemu=$(command -v qemu-i386); then
    stage_skipped="qemu-i386 is not installed (Debian's qemu-user; bash scripts/deps.sh installs it)"
    return 0
  fi
  if [ ! -e "$BINFMT/register" ] && ! err=$($SUDO mount -t binfmt_misc binfmt_misc "$BINFMT" 2>&1); then
    stage_skipped="binfmt_misc is not mounted on $BINFMT and cannot be mounted: $err"
    return 0
  fi
  if ! err=$(unregister_own 2>&1); then
    stage_skipped="$BINFMT/$OWN_I386, left by an earlier run, cannot be removed: $err"
    return 0
  fi
  : > "$stages/.registered"
  if ! err=$(binfmt_i386 "$OWN_I386" "$qemu" | $SUDO tee "$BINFMT/register" 2>&1 >/dev/null); then
    rm "$stages/.registered"
    stage_skipped="binfmt_misc takes no registration here: $err"
    return 0
  fi
  if ! machine=$("$stages/.machine32"); then
    echo "a 32-bit program does not run under qemu-i386 ($BINFMT/$OWN_I386)"
    rc=1
  elif [ "$machine" = x86_64 ]; then
    echo "32-bit programs still run natively with qemu-i386 registered ($BINFMT/$OWN_I386;" \
      "binfmt_misc: $(cat "$BINFMT/status"))"
    rc=1
  else
    echo "32-bit programs run under qemu-i386 ($BINFMT/$OWN_I386; they are told the machine is $machine)"
    run_tests "$1" || rc=1
  fi
  if unregister_own; then
    rm "$stages/.registered"
  else
    rc=1
  fi
  return "$rc"
}
# A tree's build, its compiler output in a log that is shown only when the
# build fails, at niceness $2.
build_quietly() {
  local log=$1/build.log
  mkdir -p "$1"
  nice -n "$2" bash scripts/build.sh "$1" > "$log" 2>&1 || { cat "$log"; return 1; }
}

# The trees in the order they build, build-asan early as its tests take the
# longest, and build-tsan before build32, whose tests under the emulator
# take less time than the thread sanitizer's and so end the run sooner;
# build-product is checked by its build (scripts/product.sh) and has
# no tests to run. The agents' soak (tests/agents/soak: 50 resources, 200
# cycles) is one of the tests of build/ and build-asan/; QEN_SOAK_CYCLES
# changes its length.
trees=(build build-asan build-tsan build32 build-product)
niceness=(10 13 16 19 19)  # each tree builds below the ones before it
builds_at_once=$(( $(nproc) > 2 ? 2 : 1 ))
declare -A job=()      # pid of a running stage -> "fuzz", "build TREE", "test TREE"
                       # or "test build32 emulated"
to_test=()             # trees built and waiting for their tests: "TREE", or
                       # "build32 emulated" for its run under qemu-i386
testing=""             # the tree whose tests run
next=0 building=0

stage "fuzz" bash scripts/fuzz.sh "${QEN_FUZZ_SECONDS:-180}" &
job[$!]=fuzz
while [ "${#job[@]}" -gt 0 ] || [ "$next" -lt "${#trees[@]}" ] || [ "${#to_test[@]}" -gt 0 ]; do
  while [ "$building" -lt "$builds_at_once" ] && [ "$next" -lt "${#trees[@]}" ]; do
    tree=${trees[$next]}
    if [ "$tree" = build-product ]; then label="product built, checked"; else label="$tree built"; fi
    stage "$label" build_quietly "$tree" "${niceness[$next]}" &
    job[$!]="build $tree"
    next=$((next + 1)) building=$((building + 1))
  done
  if [ -z "$testing" ] && [ "${#to_test[@]}" -gt 0 ]; then
    testing=${to_test[0]} to_test=("${to_test[@]:1}")
    read -r tested how <<< "$testing"
    if [ "$how" = emulated ]; then
      stage "$tested tested (emulated)" emulated_tests "$tested" &
    else
      stage "$tested tested" run_tests "$tested" &
    fi
    job[$!]="test $testing"
  fi
  [ "${#job[@]}" -gt 0 ] || break
  ok=1
  wait -n -p done_pid "${!job[@]}" || ok=0
  read -r kind tree <<< "${job[$done_pid]}"
  unset "job[$done_pid]"
  case $kind in
    build)
      building=$((building - 1))
      if [ "$ok" = 1 ] && [ "$tree" != build-product ]; then to_test+=("$tree"); fi
      # where the kernel runs them, the 32-bit tests run again under qemu-i386
      if [ "$ok" = 1 ] && [ "$tree" = build32 ] && [ "$emulate32" = 1 ]; then
        to_test+=("$tree emulated")
      fi ;;
    test) testing="" ;;
  esac
done

echo
printf '%-26s %7s %9s %9s  %s\n' stage time "ends at" processor result
cat "$stages"/*
if grep -q FAILED "$stages"/*; then exit 1; fi
