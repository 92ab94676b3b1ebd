#!/bin/bash
# The release is reproducible: two clean builds of the win32 preset from this tree, in two
# folders of different names and depths, give the same updater.exe and caller library byte for
# byte, with no time stamp in the exe's PE header; and `cmake --install` makes the release
# folder of exactly updater.exe, the caller library (header, static libraries for x86 and x64,
# CMake package),
# LICENSE and a SHA256SUMS that `sha256sum -c` accepts.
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
        timeout 300 cmake --build "$1" --target updater update_caller update_caller_x64 -j 2 \
            >>"$1.log" 2>&1 ||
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

cmp -s "$first/caller/libupdate_caller.a" "$second/caller/libupdate_caller.a" ||
    fail "the two builds' caller libraries differ"
x64_library=caller-x64/build/caller/libupdate_caller.a
cmp -s "$first/$x64_library" "$second/$x64_library" ||
    fail "the two builds' x64 caller libraries differ"
for folder in "$first" "$second" "$root"; do
    grep -qaF "$folder" "$first/caller/libupdate_caller.a" "$first/$x64_library" &&
        fail "a caller library holds the build path $folder"
done

stamp=$("$objdump" -p "$first/updater.exe" | awk '/^Time\/Date/ { $1 = ""; print }')
case "$stamp" in *1970*) ;; *) fail "the PE header has a time stamp:$stamp" ;; esac
for folder in "$first" "$second" "$root"; do
    grep -qaF "$folder" "$first/updater.exe" && fail "the exe holds the build path $folder"
done

# The release folder.
release=$scratch/dist
timeout 60 cmake --install "$first" --prefix "$release" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log"; fail "cmake --install failed"; }
contents=$(cd "$release" 2>/dev/null && find . -mindepth 1 -type f | LC_ALL=C sort | tr '\n' ' ')
package=./lib/cmake/UpdateCaller
expected="./LICENSE ./SHA256SUMS ./include/update_caller.h $package/UpdateCallerConfig.cmake \
$package/UpdateCallerConfigVersion.cmake $package/UpdateCallerTargets-x64-minsizerel.cmake \
$package/UpdateCallerTargets-x64.cmake $package/UpdateCallerTargets-x86-minsizerel.cmake \
$package/UpdateCallerTargets-x86.cmake $package/UpdateCallerUpdater-minsizerel.cmake \
$package/UpdateCallerUpdater.cmake ./lib/libupdate_caller.a ./lib/x64/libupdate_caller.a \
./updater.exe "
[ "$contents" = "$expected" ] ||
    fail "the release folder must hold only updater.exe, the caller library, LICENSE and \
SHA256SUMS, not: $contents"
(cd "$release" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not check"
cmp -s "$release/updater.exe" "$first/updater.exe" || fail "the installed exe is not the built one"
cmp -s "$release/LICENSE" "$root/LICENSE" || fail "the installed LICENSE is not the tree's"
library_sum=$(sha256sum <"$first/caller/libupdate_caller.a" | cut -d' ' -f1)
header_sum=$(sha256sum <"$root/caller/update_caller.h" | cut -d' ' -f1)
x64_sum=$(sha256sum <"$first/$x64_library" | cut -d' ' -f1)
sums="$first_sum  updater.exe
$header_sum  include/update_caller.h
$library_sum  lib/libupdate_caller.a
$x64_sum  lib/x64/libupdate_caller.a"
[ "$(cat "$release/SHA256SUMS")" = "$sums" ] ||
    fail "SHA256SUMS does not name the built files' sums: $(cat "$release/SHA256SUMS")"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "ok: two builds give the same updater.exe ($first_sum) and caller library, the release" \
    "folder checks"
