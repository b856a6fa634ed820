#!/usr/bin/env bash
# Configures and builds the build trees of make test side by side, sharing
# JOBS compilers between them (JOBS is the total, not each tree's). Each
# tree's output goes to TREE/build.log; the terminal gets a line per tree as
# it starts, its progress every fifth of the way and its end, and the log's
# failing part when a tree fails.
#   BuildTrees.sh JOBS TREE "CONFIGURE COMMAND" [TREE "CONFIGURE COMMAND"...]
set -uo pipefail
jobs=$1; shift
trees=() configures=()
while [ $# -ge 2 ]; do trees+=("$1"); configures+=("$2"); shift 2; done
count=${#trees[@]}

# Shares: the first tree gets the remainder. With fewer jobs than trees they
# build one after another, each with all of them.
side_by_side=1
[ "$jobs" -lt "$count" ] && side_by_side=0

build_one() {
  local tree=$1 configure=$2 share=$3 start log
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
}

pids=() status=0
for i in "${!trees[@]}"; do
  if [ "$side_by_side" -eq 1 ]; then
    share=$(( jobs / count ))
    [ "$i" -eq 0 ] && share=$(( jobs - share * (count - 1) ))
    build_one "${trees[$i]}" "${configures[$i]}" "$share" &
    pids+=($!)
  else
    build_one "${trees[$i]}" "${configures[$i]}" "$jobs" || status=1
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit $status
