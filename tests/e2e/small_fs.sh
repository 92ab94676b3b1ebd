#!/bin/bash
# A file system too small for a new version, for the end-to-end cases: a tmpfs of SIZE on DIR.
#   small_fs.sh mount DIR SIZE     mount it (unmounting what an earlier run left there first)
#   small_fs.sh unmount DIR        unmount it and remove DIR
# Mounting needs root (or CAP_SYS_ADMIN). Where the system refuses, this fails and says so:
# the cases on it are never skipped.
set -uo pipefail
action=$1
dir=$2

unmount() {
    if mountpoint -q "$dir"; then
        umount "$dir" || { echo "small_fs: cannot unmount $dir"; return 1; }
    fi
    return 0
}

case "$action" in
mount)
    size=$3
    unmount || exit 1
    mkdir -p "$dir" || exit 1
    if ! output=$(mount -t tmpfs -o "size=$size,mode=0755" tmpfs "$dir" 2>&1); then
        echo "small_fs: FAILED: mounting a tmpfs of $size on $dir was refused: $output"
        echo "small_fs: the full-disk cases need a small file system, which only root can mount"
        exit 1
    fi
    echo "small_fs: tmpfs of $size mounted on $dir"
    ;;
unmount)
    unmount || exit 1
    rmdir "$dir" 2>/dev/null
    exit 0
    ;;
*)
    echo "usage: small_fs.sh mount DIR SIZE | unmount DIR"
    exit 2
    ;;
esac
