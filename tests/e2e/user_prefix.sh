#!/bin/bash
# The Wine environment of the cases that must run as a user who is not root (cases named user_):
# as root, Wine writes to a file whatever its read-only attribute, so a read-only file can be
# shown only by another user's Wine. The user is nobody where this runs as root (through
# setpriv, which needs no terminal), otherwise the one running it. As nobody, the user keeps the
# right to read and search every folder (CAP_DAC_READ_SEARCH, and nothing else): the project may
# lie in a folder only root can enter (a clone under /root), and the cases' programs, scripts
# and fixtures are read from there; writing stays bound by the files' modes.
#   user_prefix.sh start DIR WARM_UP_EXE   a fresh prefix DIR/wineprefix, home DIR/home, and
#                                          the folder DIR/work, all the user's own
#   user_prefix.sh stop DIR                ends that prefix's server
#   user_prefix.sh run DIR COMMAND...      runs COMMAND as the user, in that prefix
set -uo pipefail
action=$1
dir=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)

as_user() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups \
            --inh-caps=+dac_read_search --ambient-caps=+dac_read_search \
            env HOME="$dir/home" WINEPREFIX="$dir/wineprefix" "$@"
    else
        env HOME="$dir/home" WINEPREFIX="$dir/wineprefix" "$@"
    fi
}

case "$action" in
start)
    if [ -d "$dir/wineprefix" ]; then
        as_user timeout 30 wineserver -k </dev/null >/dev/null 2>&1
    fi
    rm -rf "$dir"
    mkdir -p "$dir/home" "$dir/work"
    if [ "$(id -u)" -eq 0 ]; then
        chown -R nobody:nogroup "$dir"
    fi
    as_user bash "$here/wine_prefix.sh" start "$dir/wineprefix" "$1"
    ;;
stop)
    as_user bash "$here/wine_prefix.sh" stop "$dir/wineprefix"
    ;;
run)
    as_user "$@"
    ;;
*)
    echo "usage: user_prefix.sh start DIR WARM_UP_EXE | stop DIR | run DIR COMMAND..."
    exit 2
    ;;
esac
