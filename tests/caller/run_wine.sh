#!/bin/bash
# Runs one Windows test program under Wine in a fresh folder of its own and shows its output.
#   run_wine.sh PREFIX WORK_DIR EXE [ARGUMENT]...
# The output goes to a file first, so that no process the program starts holds CTest's output
# open, and Wine's debugger output of a crash is shown with it.
set -uo pipefail
export WINEPREFIX=$1
export WINEDEBUG=-all
work=$2
exe=$3
shift 3

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 2
timeout 50 wine "$exe" "$@" </dev/null >output.txt 2>&1
status=$?
cat output.txt
[ "$status" -eq 124 ] && echo "FAIL: $(basename "$exe") timed out"
exit "$status"
