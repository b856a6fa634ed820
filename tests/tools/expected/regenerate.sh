#!/usr/bin/env bash
# Writes the expected account and --enumeration file of every example board
# (boards/*.json) with the given tbsim, run from the source folder as the
# test runs it. Run it only for a change that is meant to alter an account,
# and commit the files it rewrites with that change:
#   make expected-accounts      (or: bash tests/tools/expected/regenerate.sh build/bin/tbsim)
set -eu
tbsim=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../../.."
rm -f "$here"/*.account.txt "$here"/*.enumeration.json
for board in boards/*.json; do
  name=$(basename "$board" .json)
  "$tbsim" "$board" --enumeration "$here/$name.enumeration.json" > "$here/$name.account.txt"
done
