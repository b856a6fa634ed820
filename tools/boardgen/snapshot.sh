#!/usr/bin/env bash
# Runs tbsim on every board of the given folders and keeps each board's
# account, trace, CMOS bank and published SSDTs under OUTDIR, so that two
# builds can be compared with `diff -r`.
#   snapshot.sh TBSIM OUTDIR BOARDDIR...
set -u
tbsim=$1; out=$2; shift 2
mkdir -p "$out"
for dir in "$@"; do
  for b in "$dir"/*.json; do
    n=$(basename "$b" .json)
    d="$out/$n"; mkdir -p "$d/ssdt"
    "$tbsim" "$b" --trace "$d/trace.jsonl" --ssdt-out "$d/ssdt" --cmos-out "$d/cmos.bin" > "$d/account.txt" 2> "$d/stderr.txt"
    echo $? > "$d/status"
  done
done
