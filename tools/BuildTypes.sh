#!/usr/bin/env bash
# Configures and builds the project as a user would with a configuration of
# their own: each build type given, with GCC and with clang, in
# build-types/<compiler>-<type>/ (Ninja), and the first type once more with
# GCC and CMake's default generator, Unix Makefiles, in
# build-types/gcc-<type>-make/ (what a user gets without -G), warnings shown
# and not errors (the project's default). Prints a line per tree with its
# warning count; each failing tree's log end is shown and fails the run.
#   BuildTypes.sh JOBS TYPE...
set -uo pipefail
jobs=$1; shift
status=0
trees=()
for compiler in gcc clang; do
  for type in "$@"; do
    trees+=("$compiler $type Ninja")
  done
done
trees+=("gcc $1 Unix-Makefiles")
for entry in "${trees[@]}"; do
  read -r compiler type generator <<<"$entry"
  generator=${generator//-/ }
  case $compiler in
    gcc) cc=gcc cxx=g++ ;;
    clang) cc=clang cxx=clang++ ;;
  esac
  tree=build-types/$compiler-$type
  label="$compiler $type"
  if [ "$generator" != Ninja ]; then
    tree=$tree-make
    label="$label ($generator)"
  fi
  rm -rf "$tree"; mkdir -p "$tree"
  start=$(date +%s)
  if CC=$cc CXX=$cxx cmake -S . -B "$tree" -G "$generator" -DCMAKE_BUILD_TYPE="$type" >"$tree/build.log" 2>&1 &&
     cmake --build "$tree" -j "$jobs" >>"$tree/build.log" 2>&1; then
    warnings=$(grep -c 'warning:' "$tree/build.log")
    echo "build-types: $label built in $(( $(date +%s) - start )) s, $warnings warning lines (log: $tree/build.log)"
  else
    echo "build-types: $label FAILED; the end of $tree/build.log:" >&2
    tail -n 40 "$tree/build.log" >&2
    status=1
  fi
done
exit $status
