#!/bin/bash
# Runs every fuzz target for SECONDS each, at most JOBS at once. Each target
# starts from its seed corpus in fuzz/corpus/<target>/ and grows a working
# corpus in BUILD/fuzz-corpus/<target>/; crashes, timeouts and broken
# invariants go to BUILD/findings/<target>/. A summary line per target
# (executions, coverage of the final corpus in edges and features, corpus
# size, findings) ends the run.
# The targets and their dictionaries are those the build lists in
# BUILD/fuzz/targets.txt (fuzz/CMakeLists.txt is the one list).
# usage: fuzz/run.sh BUILD SECONDS [JOBS] [TARGET...]
set -u
BUILD=$1
SECONDS_EACH=$2
JOBS=${3:-1}
shift 3 2>/dev/null || shift $#
HERE=$(cd "$(dirname "$0")" && pwd)
LIST=$BUILD/fuzz/targets.txt
if [ ! -f "$LIST" ]; then
  echo "fuzz/run.sh: $LIST missing: configure $BUILD with -DTB_FUZZ=ON (make fuzz does)" >&2
  exit 2
fi
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  mapfile -t TARGETS < <(cut -d' ' -f1 "$LIST")
fi

dict_for() {
  local DICT
  DICT=$(awk -v t="$1" '$1 == t { print $2 }' "$LIST")
  if [ -n "$DICT" ]; then echo "-dict=$DICT"; fi
}

run_one() {
  local T=$1
  local WORK=$BUILD/fuzz-corpus/$T FOUND=$BUILD/findings/$T LOG=$BUILD/fuzz-logs/$T.log
  mkdir -p "$WORK" "$FOUND" "$BUILD/fuzz-logs"
  # Fork mode: a finding is kept and the campaign goes on to the next one.
  "$BUILD/bin/$T" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$FOUND/" $(dict_for "$T") "$WORK" "$HERE/corpus/$T" >"$LOG" 2>&1
  local STATUS=$?
  local EXECS COV
  EXECS=$(grep -o '^#[0-9]*' "$LOG" | tail -1 | tr -d '#')
  # Coverage of the corpus the campaign ended with, measured the same way for
  # every target: one replay of it.
  COV=$("$BUILD/bin/$T" -runs=0 "$WORK" "$HERE/corpus/$T" 2>&1 | grep -o 'INITED cov: [0-9]* ft: [0-9]*' | sed 's/INITED //')
  echo "$T: exit $STATUS, ${EXECS:-?} executions, ${COV:-no coverage line}, corpus $(ls "$WORK" | wc -l) inputs, $(ls "$FOUND" | wc -l) findings in $FOUND (log $LOG)"
}

RUNNING=0
for T in "${TARGETS[@]}"; do
  run_one "$T" &
  RUNNING=$((RUNNING + 1))
  if [ "$RUNNING" -ge "$JOBS" ]; then
    wait -n
    RUNNING=$((RUNNING - 1))
  fi
done
wait
