#!/bin/bash
# Runs one end-to-end case under Wine in a fresh folder of its own and shows its record.
#   run_case.sh PREFIX WORK_DIR DRIVER_EXE SCRIPT CASE [DRIVER_OPTION]...
# The driver's record file is printed afterwards: Wine's debugger would write to standard
# output if a program crashed, so the driver keeps its record in a file.
set -uo pipefail
export WINEPREFIX=$1
export WINEDEBUG=-all
work=$2
driver=$3
script=$4
name=$5
shift 5

# Wine sees the whole Unix file system as drive Z:.
windows_path() {
    local path
    path=$(realpath -m "$1")
    echo "Z:${path//\//\\}"
}

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 2
# Programs started in the case must not hold CTest's output open: Wine's output goes to a file.
timeout 50 wine "$driver" "$@" "$(windows_path "$script")" "$name" record.txt \
    </dev/null >output.txt 2>&1
status=$?
cat record.txt 2>/dev/null
[ -s output.txt ] && { echo "--- output:"; cat output.txt; }
[ "$status" -eq 124 ] && echo "FAIL: case $name timed out"
exit "$status"
