#!/bin/bash
# The new version's data reaches the disk before the rename that makes it the program file:
# runs the case replaced_in_one_step with strace -f -y on the driver and every process it starts
# (the updater's FlushFileBuffers is an fsync in its own process) and on the prefix's running
# wineserver (the updater's rename by handle is the server's rename), and fails unless the
# temporary file's fsync comes before its rename to the program file.
#   flush_order.sh PREFIX WORK_DIR DRIVER_EXE SCRIPT [DRIVER_OPTION]...
set -uo pipefail
export WINEPREFIX=$1
export WINEDEBUG=-all
work=$2
driver=$3
script=$4
shift 4
here=$(dirname "$0")
server_trace=$work.server.trace
client_trace=$work.client.trace
rm -f "$server_trace" "$client_trace"

# The prefix's server works in a folder named after the prefix's device and inode.
read -r device inode < <(stat -c '%d %i' "$WINEPREFIX")
server_folder=$(printf 'server-%x-%x' "$device" "$inode")
server=
for pid in $(pgrep '^wineserver'); do
    [[ $(readlink "/proc/$pid/cwd") == */"$server_folder" ]] && server=$pid
done
[ -n "$server" ] || { echo "FAIL: no wineserver runs for $WINEPREFIX"; exit 1; }

calls=fsync,fdatasync,rename,renameat,renameat2
strace -f -y -qq -ttt -e trace=$calls -o "$server_trace" -p "$server" &
tracer=$!
sleep 1 # attached
strace -f -y -qq -ttt -e trace=$calls -o "$client_trace" \
    bash "$here/run_case.sh" "$WINEPREFIX" "$work" "$driver" "$script" replaced_in_one_step "$@"
status=$?
kill "$tracer"
wait "$tracer" 2>/dev/null
[ "$status" -eq 0 ] || { echo "FAIL: the case failed"; exit 1; }

# Each line: PID SECONDS CALL(...): the temporary file's fsync, then its rename.
temporary='app\.exe\.update-[0-9]+-[0-9]\.tmp'
flushed=$(grep -hE "fsync\([0-9]+</[^>]*/app/$temporary>\) = 0" "$client_trace" "$server_trace" |
    awk '{print $2}' | sort -n | head -1)
renamed=$(grep -hE "rename[a-z0-9]*\(.*/app/$temporary\", .*/app/app\.exe\"\) = 0" \
    "$client_trace" "$server_trace" | awk '{print $2}' | sort -n | head -1)
echo "the temporary file's fsync at ${flushed:-none}, its rename at ${renamed:-none}"
[ -n "$renamed" ] || { echo "FAIL: no rename of the temporary file was traced"; exit 1; }
[ -n "$flushed" ] || { echo "FAIL: the temporary file was never flushed"; exit 1; }
awk -v f="$flushed" -v r="$renamed" 'BEGIN { exit !(f < r) }' ||
    { echo "FAIL: the temporary file was flushed after its rename"; exit 1; }
echo "PASS: flushed before the rename"
