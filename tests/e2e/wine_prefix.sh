#!/bin/bash
# The Wine environment of the end-to-end tests, one wineserver for the whole run.
#   wine_prefix.sh start PREFIX WARM_UP_EXE [DRIVER]   a fresh prefix, its server kept running
#   wine_prefix.sh stop PREFIX          ends that prefix's server and what still runs in it
# DRIVER is Wine's graphics driver: null (the default: headless, windows and message boxes
# exist without a display) or x11 (shown on $DISPLAY).
set -uo pipefail
action=$1
export WINEPREFIX=$2
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko installer in a test prefix
# Wine's servers and services outlive this script: none may keep the caller's output open, or
# CTest would wait for them. Their output goes to a log beside the prefix.
log=$WINEPREFIX.log

case "$action" in
start)
    warm_up=$3
    graphics=${4:-null}
    if [ -d "$WINEPREFIX" ]; then
        timeout 30 wineserver -k </dev/null >/dev/null 2>&1
        rm -rf "$WINEPREFIX"
    fi
    mkdir -p "$WINEPREFIX"
    : >"$log"
    quiet() {
        "$@" </dev/null >>"$log" 2>&1
    }
    fail() {
        cat "$log"
        echo "$*"
        exit 1
    }
    # Whatever fails from here on, no server of this prefix is left running; only a prefix
    # that is ready keeps its server.
    trap 'timeout 30 wineserver -k </dev/null >/dev/null 2>&1' EXIT
    quiet timeout 120 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$graphics" /f ||
        fail "wine reg add failed"
    # Windows can't be created in a prefix used straight after that first start: restart the
    # server, keep it for the whole run, boot the prefix and create one window until that works.
    quiet timeout 30 wineserver -k
    quiet timeout 30 wineserver -w
    quiet timeout 30 wineserver -p || fail "wineserver -p failed"
    quiet timeout 120 wineboot -i || fail "wineboot -i failed"
    for attempt in 1 2 3 4 5 6 7 8 9 10; do
        if quiet timeout 60 wine "$warm_up" --warm-up; then
            echo "prefix ready: $WINEPREFIX (warm-up attempt $attempt)"
            trap - EXIT
            exit 0
        fi
    done
    fail "no window could be created in $WINEPREFIX"
    ;;
stop)
    timeout 30 wineserver -k </dev/null >/dev/null 2>&1
    timeout 30 wineserver -w </dev/null >/dev/null 2>&1
    exit 0
    ;;
*)
    echo "usage: wine_prefix.sh start PREFIX WARM_UP_EXE | stop PREFIX"
    exit 2
    ;;
esac
