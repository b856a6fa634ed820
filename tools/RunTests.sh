#!/usr/bin/env bash
# Runs a build tree's tests for make test: the whole ctest output goes to
# TREE/ctest.log; the terminal gets the closing lines and, when a test
# fails, each failing test's own output and the list of failures. With
# VERBOSE=1 (make test V=1) ctest's own output is shown as it runs.
#   RunTests.sh TREE JOBS
set -uo pipefail
tree=$1 jobs=$2
log=$tree/ctest.log
if [ "${VERBOSE:-0}" = 1 ]; then
  ctest --test-dir "$tree" --output-on-failure -j "$jobs" 2>&1 | tee "$log"
  exit "${PIPESTATUS[0]}"
fi
echo "$tree: running the tests (log: $log)"
ctest --test-dir "$tree" --output-on-failure -j "$jobs" >"$log" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
  # Each failing test's block: from its result line to the next test's start.
  awk '/\*\*\*(Failed|Timeout|Exception)|\(Failed\)|\(Timeout\)/ { show = 1 }
       /^ *Start +[0-9]+:/ && !/\*\*\*/ { show = 0 }
       /^The following tests FAILED:/ { show = 1 }
       show' "$log" >&2
fi
grep -E '^[0-9]+% tests passed|^Total Test time' "$log"
exit "$status"
