#!/usr/bin/env bash
# Installs what is missing, replays and fuzzes the fuzz targets from one time
# budget (QEN_FUZZ_SECONDS, default 180); builds the 64-bit, sanitizer and
# 32-bit trees and runs their tests (in the thread-sanitizer tree, the tests
# that start threads or take the kit's locks); builds the product
# configuration and checks that it carries no test hook. Ends with a table of
# the stages' times.
#
# The stages overlap so that no core idles while work is left. The fuzz run
# keeps the normal priority, as its budget is wall time. The trees build
# below it, each at a lower priority than the trees before it: on more than
# two cores two at once, so that each build's slow files and link steps leave
# their idle cores to the other; on two cores one at a time, so that the
# earlier trees are ready first and their tests overlap the next build. A
# tree's tests start as soon as it is built, at the normal priority (many
# tests wait on timers, children and pipes, and the builds take what they
# leave idle); one tree's tests run at a time. Each stage's line in the
# table gives its own time, when it ended (so stages that overlapped show as
# such) and the processor time of all it ran, which is what decides how the
# stages share a small machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/ia32.sh
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
stages=$(mktemp -d)
# What the trees' tests share within this run: the calendar model's verdicts
# on output it has already judged (tools/cal/calmodel.py).
export QEN_TEST_CACHE
QEN_TEST_CACHE=$(mktemp -d)
trap 'rm -rf "$stages" "$QEN_TEST_CACHE"' EXIT
# stage NAME COMMAND...: runs one stage and notes its time and result in
# $stages (one file a stage, named by its start so the table keeps the
# order); fails when the stage fails. The processor time is the user and
# system time of the stage's waited-for children, as the shell counts it.
stage() {
  local name=$1 t0=$SECONDS result=ok times=$stages/.times-$BASHPID
  shift
  echo "=== $name"
  "$@" || result=FAILED
  times > "$times"
  printf '%-22s %6ds %8ds %8ds  %s\n' "$name" $((SECONDS - t0)) "$SECONDS" \
    "$(cpu_seconds "$times")" "$result" \
    > "$stages/$(printf '%06d' "$t0")-$name"
  echo "=== $name: $result after ${SECONDS}s"
  [ "$result" = ok ]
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
declare -A job=()      # pid of a running stage -> "fuzz", "build TREE" or "test TREE"
to_test=()             # trees built and waiting for their tests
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
    stage "$testing tested" run_tests "$testing" &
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
      if [ "$ok" = 1 ] && [ "$tree" != build-product ]; then to_test+=("$tree"); fi ;;
    test) testing="" ;;
  esac
done

echo
printf '%-22s %7s %9s %9s  %s\n' stage time "ends at" processor result
cat "$stages"/*
if grep -q FAILED "$stages"/*; then exit 1; fi
