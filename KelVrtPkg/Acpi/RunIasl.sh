#!/bin/sh
# Runs iasl with its banner and remarks kept in a log beside the table; the
# log is shown only when the table fails to compile.
#   RunIasl.sh LOG IASL ARGS...
log=$1; shift
if ! "$@" >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
