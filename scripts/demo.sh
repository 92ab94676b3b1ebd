#!/bin/bash
# The main job: sets up, builds, and shows one update under Wine: version 1 of the sample
# application starts the updater naming version 2 and itself, and exits; the updater replaces
# it, says so in a box, and starts version 2 from the same path. Prints each box's caption and
# text, the programs' own report (sample.log) and what the program file now is.
# With DISPLAY set, Wine shows the real boxes and the demo waits (up to 10 minutes) for you to
# press OK; without it, Wine runs headless and the demo presses OK itself.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 >/dev/null
echo "built: build/win32/updater.exe, the sample as version 1 and version 2"

build=$(pwd)/build/win32
demo=$build/demo
app=$demo/app
prefix=$demo/wineprefix
windows_path() {
    echo "Z:${1//\//\\}"
}

# The installed application: version 1 with the updater beside it, version 2 downloaded.
rm -rf "$app"
mkdir -p "$app/updates"
cp "$build/sample/sample_v1.exe" "$app/sample.exe"
cp "$build/updater.exe" "$app/updater.exe"
cp "$build/sample/sample_v2.exe" "$app/updates/sample-2.exe"

if [ -n "${DISPLAY:-}" ]; then
    graphics=x11 demo_case=demo_with_user timeout_ms=600000
    echo "Wine shows the boxes on $DISPLAY: press OK in each."
else
    graphics=null demo_case=demo_headless timeout_ms=30000
    echo "No DISPLAY: Wine runs headless and the demo presses OK itself."
fi
# The clean-up is in place before the wineserver starts: a warm-up that fails leaves none.
trap 'bash tests/e2e/wine_prefix.sh stop "$prefix"' EXIT
bash tests/e2e/wine_prefix.sh start "$prefix" "$build/tests/e2e/e2e_driver.exe" "$graphics"

echo
echo "== $app/sample.exe (version 1) runs; the updater's boxes:"
status=0
WINEPREFIX=$prefix WINEDEBUG=-all timeout $((timeout_ms / 1000 * 4 + 60)) \
    wine "$build/tests/e2e/e2e_driver.exe" --echo --timeout-ms "$timeout_ms" \
    --set "app=$(windows_path "$app")" "$(windows_path "$(pwd)/sample/demo.txt")" \
    "$demo_case" "$(windows_path "$demo/record.txt")" </dev/null | sed -u 's/\r$//' ||
    status=$?
echo
echo "== The program file now:"
for version in 1 2; do
    if cmp -s "$app/sample.exe" "$build/sample/sample_v$version.exe"; then
        echo "$app/sample.exe is version $version ($(stat -c %s "$app/sample.exe") bytes," \
            "sha256 $(sha256sum "$app/sample.exe" | cut -c1-16)...)"
    fi
done
if [ "$status" -ne 0 ]; then
    echo "demo failed; the driver's record:"
    cat "$demo/record.txt"
    exit 1
fi
