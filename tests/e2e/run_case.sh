#!/bin/bash
# Runs one end-to-end case under Wine in a fresh folder of its own and shows its record.
#   run_case.sh PREFIX WORK_DIR DRIVER_EXE SCRIPT CASE [DRIVER_OPTION]...
# With E2E_DRIVE set to a letter, that drive of the prefix is the case's folder "drive" for the
# case's time, given to the script as ${drive} ("N:"): paths of an exact length from 3 bytes.
# With E2E_REPOINT set to the host program repoint_folder, that program runs beside the case in
# its folder (its source says how): it makes the folders app, real and swapped and the link
# `src` to `real` and, once the case has written `repoint.armed` naming a trigger file,
# re-points `src` to `swapped` at that file's first open (before it returns). The case fails if that never
# happened (it would prove nothing); the program's lines (the opens in those folders after the
# arming) are printed after the record.
# With E2E_LINKS set, the case's folder holds two symbolic links named like leftovers of
# app\app.exe before the case starts: app/app.exe.update-900-0.tmp to
# elsewhere/app.exe.update-900-0.tmp, a file of that name in another folder, and
# app/app.exe.update-901-0.tmp to app/readme.txt (the case writes the files they lead to), and
# two program paths that are links, prog/app.exe to real/app-1.0.exe and near/beside.exe to
# near/beside-1.0.exe; the case fails if either is no link afterwards.
# With E2E_USER set to a folder user_prefix.sh made, the case runs as that folder's user, in its
# prefix, in a folder of that user's own under it (PREFIX and WORK_DIR are not used).
# The driver's record file is printed afterwards: Wine's debugger would write to standard
# output if a program crashed, so the driver keeps its record in a file.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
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

run_wine=(timeout 50 wine)
if [ -n "${E2E_USER:-}" ]; then
    work=$E2E_USER/work/$name
    run_wine=(bash "$here/user_prefix.sh" run "$E2E_USER" timeout 50 wine)
fi
rm -rf "$work"
mkdir -p "$work"
if [ -n "${E2E_USER:-}" ] && [ "$(id -u)" -eq 0 ]; then
    chown nobody:nogroup "$work"
fi
cd "$work" || exit 2
if [ -n "${E2E_LINKS:-}" ]; then
    mkdir -p app
    ln -s ../elsewhere/app.exe.update-900-0.tmp app/app.exe.update-900-0.tmp
    ln -s readme.txt app/app.exe.update-901-0.tmp
    mkdir -p prog near
    ln -s ../real/app-1.0.exe prog/app.exe
    ln -s beside-1.0.exe near/beside.exe
fi
drive_options=()
if [ -n "${E2E_DRIVE:-}" ]; then
    mkdir -p drive
    drive_link=$WINEPREFIX/dosdevices/${E2E_DRIVE,,}:
    ln -sfn "$work/drive" "$drive_link"
    drive_options=(--set "drive=${E2E_DRIVE^^}:")
fi
repoint_pid=
if [ -n "${E2E_REPOINT:-}" ]; then
    "$E2E_REPOINT" "$work" repoint.txt 50 </dev/null >repoint_errors.txt 2>&1 &
    repoint_pid=$!
    for _ in $(seq 100); do
        [ -s repoint.txt ] && break
        sleep 0.05
    done
    [ -s repoint.txt ] || { echo "FAIL: repoint_folder did not start"; cat repoint_errors.txt; exit 2; }
fi
# Programs started in the case must not hold CTest's output open: Wine's output goes to a file.
"${run_wine[@]}" "$driver" "${drive_options[@]}" "$@" "$(windows_path "$script")" "$name" \
    record.txt </dev/null >output.txt 2>&1
status=$?
[ -z "${E2E_DRIVE:-}" ] || rm -f "$drive_link"
cat record.txt 2>/dev/null
[ -s output.txt ] && { echo "--- output:"; cat output.txt; }
[ "$status" -eq 124 ] && echo "FAIL: case $name timed out"
if [ -n "$repoint_pid" ]; then
    : >repoint.stop
    wait "$repoint_pid"
    repoint_status=$?
    echo "--- repoint_folder:"
    cat repoint.txt repoint_errors.txt
    if [ "$repoint_status" -ne 0 ]; then
        echo "FAIL: the folder src was never re-pointed after an open of real/new.exe"
        [ "$status" -eq 0 ] && status=1
    fi
fi
if [ -n "${E2E_LINKS:-}" ] && { [ ! -L prog/app.exe ] || [ ! -L near/beside.exe ]; }; then
    echo "FAIL: a program path's symbolic link was replaced"
    ls -l prog near
    [ "$status" -eq 0 ] && status=1
fi
exit "$status"
