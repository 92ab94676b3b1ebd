#!/bin/bash
# The release is reproducible: two clean builds of the win32 preset from this tree, in two
# folders of different names and depths, give the same updater.exe byte for byte, with no
# time stamp in its PE header; and `cmake --install` makes the release folder of exactly
# updater.exe and a SHA256SUMS that `sha256sum -c` accepts.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

build() { # FOLDER
    timeout 300 cmake -S "$root" -B "$1" --preset win32 >"$1.log" 2>&1 &&
        timeout 300 cmake --build "$1" --target updater -j 2 >>"$1.log" 2>&1 ||
        { tail -20 "$1.log"; return 1; }
}

first=$scratch/one
second=$scratch/elsewhere/two-with-a-longer-name
mkdir -p "$scratch/elsewhere"
build "$first" || { echo "FAIL: the first build failed"; exit 1; }
build "$second" || { echo "FAIL: the second build failed"; exit 1; }

first_sum=$(sha256sum <"$first/updater.exe" | cut -d' ' -f1)
second_sum=$(sha256sum <"$second/updater.exe" | cut -d' ' -f1)
[ "$first_sum" = "$second_sum" ] ||
    fail "the two builds differ: $first_sum and $second_sum ($(cmp "$first/updater.exe" \
        "$second/updater.exe" | head -1))"

stamp=$("$objdump" -p "$first/updater.exe" | awk '/^Time\/Date/ { $1 = ""; print }')
case "$stamp" in *1970*) ;; *) fail "the PE header has a time stamp:$stamp" ;; esac
for folder in "$first" "$second" "$root"; do
    grep -qaF "$folder" "$first/updater.exe" && fail "the exe holds the build path $folder"
done

# The release folder.
release=$scratch/dist
timeout 60 cmake --install "$first" --prefix "$release" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log"; fail "cmake --install failed"; }
contents=$(cd "$release" 2>/dev/null && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$contents" = "./SHA256SUMS ./updater.exe " ] ||
    fail "the release folder must hold updater.exe and SHA256SUMS only, not: $contents"
(cd "$release" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not check"
cmp -s "$release/updater.exe" "$first/updater.exe" || fail "the installed exe is not the built one"
grep -q "^$first_sum  updater.exe\$" "$release/SHA256SUMS" ||
    fail "SHA256SUMS does not name the built exe's sum: $(cat "$release/SHA256SUMS")"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "ok: two builds give the same updater.exe ($first_sum), the release folder checks"
