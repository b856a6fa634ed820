#!/usr/bin/env bash
# Configures and builds the project as a user would with a configuration of
# their own: each build type given, with GCC and with clang, in
# build-types/<compiler>-<type>/, warnings shown and not errors (the
# project's default). Prints a line per tree with its warning count; the
# first failing tree's log is shown and fails the run.
#   BuildTypes.sh JOBS TYPE...
set -uo pipefail
jobs=$1; shift
status=0
for compiler in gcc clang; do
  case $compiler in
    gcc) cc=gcc cxx=g++ ;;
    clang) cc=clang cxx=clang++ ;;
  esac
  for type in "$@"; do
    tree=build-types/$compiler-$type
    rm -rf "$tree"; mkdir -p "$tree"
    start=$(date +%s)
    if CC=$cc CXX=$cxx cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE="$type" >"$tree/build.log" 2>&1 &&
       cmake --build "$tree" -j "$jobs" >>"$tree/build.log" 2>&1; then
      warnings=$(grep -c 'warning:' "$tree/build.log")
      echo "build-types: $compiler $type built in $(( $(date +%s) - start )) s, $warnings warning lines (log: $tree/build.log)"
    else
      echo "build-types: $compiler $type FAILED; the end of $tree/build.log:" >&2
      tail -n 40 "$tree/build.log" >&2
      status=1
    fi
  done
done
exit $status
