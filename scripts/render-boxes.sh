#!/bin/bash
# Renders the updater's three boxes (success, copy failure, rejected command line) as the user
# sees them, to docs/box-*.png: the real updater.exe under Wine's X11 driver on a virtual X
# server (Xvfb), one picture per box, cropped to the box. Installs xvfb and imagemagick when
# they are missing; needs no display of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

needed=()
command -v Xvfb >/dev/null || needed+=(xvfb)
command -v import >/dev/null || needed+=(imagemagick)
if [ ${#needed[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -q
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${needed[@]}"
fi

cmake --preset win32 >/dev/null
cmake --build --preset win32 >/dev/null

build=$(pwd)/build/win32
work=$build/render
prefix=$work/wineprefix
driver=$build/tests/e2e/e2e_driver.exe
windows_path() {
    echo "Z:${1//\//\\}"
}
shots=$(windows_path "$(pwd)/scripts/render-boxes.txt")
mkdir -p "$work" docs

# A virtual X server on a free display number.
display=
for number in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] || { display=:$number; break; }
done
[ -n "$display" ] || { echo "no free X display number"; exit 1; }
# The clean-up is in place before anything is started: whatever fails, the X server and the
# prefix's wineserver end with this script.
xvfb_pid=
stop_all() {
    bash tests/e2e/wine_prefix.sh stop "$prefix"
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}
trap stop_all EXIT
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp </dev/null >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.1
done
export DISPLAY=$display

bash tests/e2e/wine_prefix.sh start "$prefix" "$driver" x11

# One box at a time: the driver shows it and writes its place; the picture is taken; the
# driver is told to press OK. Wine's own virtual desktop draws the boxes' frames and captions,
# since no window manager runs here.
for shot in success copy-failure rejected; do
    dir=$work/$shot
    rm -rf "$dir"
    mkdir -p "$dir"
    (cd "$dir" && WINEPREFIX=$prefix WINEDEBUG=-all timeout 120 wine explorer \
        /desktop=shot,640x360 "$driver" \
        --set "updater=$(windows_path "$build/updater.exe")" \
        --set "probe=$(windows_path "$build/tests/e2e/probe.exe")" \
        "$shots" "$shot" record.txt \
        </dev/null >output.txt 2>&1) &
    driver_pid=$!
    for _ in $(seq 600); do
        [ -s "$dir/box.geometry" ] && break
        sleep 0.1
    done
    if [ ! -s "$dir/box.geometry" ]; then
        echo "no $shot box appeared"
        cat "$dir/record.txt" 2>/dev/null || true
        exit 1
    fi
    sleep 0.5 # let the box finish painting: nothing reports that drawing is done
    import -display "$display" -window root -crop "$(cat "$dir/box.geometry")" +repage \
        "docs/box-$shot.png"
    touch "$dir/shot.done"
    wait "$driver_pid" || { echo "the $shot run failed:"; cat "$dir/record.txt"; exit 1; }
    echo "docs/box-$shot.png ($(cat "$dir/box.geometry"))"
done
