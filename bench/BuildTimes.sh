#!/usr/bin/env bash
# make bench-build: the build figures of the performance table, each from a
# fresh build tree of its own (the trees are removed afterwards): the wall
# time of make test, and of make run with the lines it prints before the
# account. The figures go to BUILD/bench-build.txt, which make bench shows.
#   BuildTimes.sh BUILD JOBS
set -euo pipefail
build=$1 jobs=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tb-bench-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$build"
load=$(cut -d' ' -f1 /proc/loadavg)

start=$(date +%s%N)
make --no-print-directory run BUILD="$work/run" JOBS="$jobs" >"$work/run.out" 2>&1 || { cat "$work/run.out"; exit 1; }
run_ms=$(( ($(date +%s%N) - start) / 1000000 ))
before=$(grep -n -m1 -E '^(Summary|Board) ' "$work/run.out" | cut -d: -f1)
run_lines=$((before - 1))

start=$(date +%s%N)
make --no-print-directory test BUILD="$work/test" BUILD_SAN="$work/test-san" JOBS="$jobs" >"$work/test.out" 2>&1 ||
  { tail -n 40 "$work/test.out"; exit 1; }
test_ms=$(( ($(date +%s%N) - start) / 1000000 ))

printf 'make test, fresh tree, JOBS=%s (load %s at the start)\t%d s\t<= 75 s on 15 cores\n' \
  "$jobs" "$load" $((test_ms / 1000)) >"$build/bench-build.txt"
printf 'make run, fresh tree, JOBS=%s\t%d s, %d lines before the account\tonly tbsim; a few lines\n' \
  "$jobs" $((run_ms / 1000)) "$run_lines" >>"$build/bench-build.txt"
cat "$build/bench-build.txt"
