#!/usr/bin/env bash
# Configures and builds the build trees of make test side by side, sharing
# JOBS compilers between them (JOBS is the total, not each tree's; the first
# tree, the largest, gets two thirds; with fewer than three jobs a tree they
# build one after another). Each tree's output goes to TREE/build.log; the
# terminal gets a line per tree as it starts, its progress every fifth of the
# way and its end, and the log's failing part when a tree fails. A tree named
# with --test after it runs its tests as soon as it is built, beside the
# other trees' compiles (output in TREE/ctest.log, shown when a test fails):
# for tests that no time bound or compiler load can upset.
#   BuildTrees.sh JOBS TREE "CONFIGURE COMMAND" [--test] [TREE "CONFIGURE COMMAND" [--test]...]
set -uo pipefail
jobs=$1; shift
trees=() configures=() tests=()
while [ $# -ge 2 ]; do
  trees+=("$1"); configures+=("$2"); shift 2
  if [ "${1:-}" = "--test" ]; then tests+=(1); shift; else tests+=(0); fi
done
count=${#trees[@]}

# With few jobs the trees build one after another, each with all of them:
# each tree's serial stretches (configure, the image links, the firmware
# volume) then cost less than a tree left with one job while the other has
# finished (measured on 2 cores: 7 min side by side).
side_by_side=1
[ "$jobs" -lt $(( 3 * count )) ] && side_by_side=0

build_one() {
  local tree=$1 configure=$2 share=$3 test=$4 start log
  start=$(date +%s)
  mkdir -p "$tree"
  log=$tree/build.log
  echo "$tree: configuring and building with $share jobs (log: $log)"
  {
    eval "$configure" && cmake --build "$tree" -j "$share"
  } 2>&1 | awk -v tree="$tree" -v logfile="$log" '
    { print > logfile; fflush(logfile) }
    /^\[[0-9]+\/[0-9]+\]/ {
      split(substr($1, 2), n, "/"); done = n[1] + 0; total = n[2] + 0; step = int(5 * done / total)
      if (total >= 20 && step > shown + 0 && step < 5) { shown = step; printf "%s: %d%% (%d of %d steps)\n", tree, 20 * step, done, total; fflush() }
    }'
  local status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    echo "$tree: FAILED after $(( $(date +%s) - start )) s; from $log:" >&2
    # The first failing step and what the compiler said, or the log's end.
    if grep -q '^FAILED:' "$log"; then
      awk '/^FAILED:/ { show = 1 } show && n++ < 60' "$log" >&2
    else
      tail -n 40 "$log" >&2
    fi
    return 1
  fi
  echo "$tree: built in $(( $(date +%s) - start )) s"
  if [ "$test" -eq 1 ]; then
    if ctest --test-dir "$tree" --output-on-failure -j "$share" >"$tree/ctest.log" 2>&1; then
      echo "$tree: $(grep -E 'tests passed' "$tree/ctest.log") (log: $tree/ctest.log)"
    else
      echo "$tree: tests FAILED; from $tree/ctest.log:" >&2
      cat "$tree/ctest.log" >&2
      return 1
    fi
  fi
}

pids=() status=0
for i in "${!trees[@]}"; do
  if [ "$side_by_side" -eq 1 ]; then
    # The first tree two thirds, the others the rest in equal parts.
    first=$(( count == 1 ? jobs : (2 * jobs + 2) / 3 ))
    [ "$first" -gt $(( jobs - count + 1 )) ] && first=$(( jobs - count + 1 ))
    share=$first
    if [ "$i" -gt 0 ]; then
      share=$(( (jobs - first) / (count - 1) ))
      [ "$share" -lt 1 ] && share=1
    fi
    build_one "${trees[$i]}" "${configures[$i]}" "$share" "${tests[$i]}" &
    pids+=($!)
  else
    build_one "${trees[$i]}" "${configures[$i]}" "$jobs" "${tests[$i]}" || status=1
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit $status
