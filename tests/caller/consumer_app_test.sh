#!/bin/bash
# An application built as the README's Quick start shows, in a project of its own that gets
# the caller library in one of three ways, then updated under Wine (app/cases.txt).
#   consumer_app_test.sh WAY ARCH BUILD PREFIX DRIVER WORK SIGNED
# WAY: package (the release installed with `cmake --install`, found with find_package by the
# README's own commands), subdirectory (this tree added with add_subdirectory) or fetch (this
# tree, as a git repository of its files as they are now, fetched with FetchContent); ARCH:
# x86 or x64; BUILD: the win32 build folder (built);
# PREFIX: a Wine prefix of 64-bit Wine; DRIVER: e2e_driver.exe; WORK: a scratch folder;
# SIGNED: the signature cases' signed probes (tests/e2e/signatures.sh), whose roots PREFIX
# trusts: the project's check_files runs the check on them (app/check_files.c).
# The application's source is app/: quick_start.c is written from the README's first C block,
# so the Quick start is what runs.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tests/caller
way=$1
arch=$2
build=$(cd "$3" && pwd)
prefix=$4
driver=$5
work=$6
signed=$7
rm -rf "$work"
mkdir -p "$work"
source "$here/test_steps.sh"
# Prints the fenced block of kind KIND (c, sh) that first follows the heading "## Quick start".
readme_block() {
    awk -v kind="$1" '
        /^## / { inside = ($0 == "## Quick start") }
        inside && !done && $0 == "```" kind { block = 1; next }
        block && $0 == "```" { block = 0; done = 1 }
        block { print }' "$root/README.md"
}

app=$work/app
mkdir -p "$app"
cp "$here/app/CMakeLists.txt" "$here/app/app_parts.c" "$here/app/check_files.c" "$app/"
readme_block c >"$app/quick_start.c"
[ -s "$app/quick_start.c" ] || { echo "FAIL: the README has no Quick start C block"; exit 1; }
toolchain=$root/cmake/mingw-w64-i686.cmake
[ "$arch" = x64 ] && toolchain=$root/cmake/mingw-w64-x86_64.cmake
consumer=$app/build

case "$way" in
package)
    # The README's commands as they are written, with UPDATER this tree, DIR the install
    # folder, the build folder given, and the toolchain of the architecture asked for.
    commands=$(readme_block sh)
    [ -n "$commands" ] || { echo "FAIL: the README has no Quick start sh block"; exit 1; }
    grep -qF '"$UPDATER/build/win32"' <<<"$commands" || fail "the README installs no build/win32"
    commands=${commands//'"$UPDATER/build/win32"'/'"$BUILD"'}
    [ "$arch" = x86 ] && commands=${commands//mingw-w64-x86_64.cmake/mingw-w64-i686.cmake}
    echo "$commands" >"$work/commands.sh"
    (cd "$app" && UPDATER=$root DIR=$work/dist BUILD=$build run "$work/readme.log" \
        timeout 240 bash -e "$work/commands.sh") ||
        { echo "FAIL: the README's commands failed"; exit 1; }
    ;;
subdirectory | fetch)
    options=(-DUPDATER_APP_WAY=subdirectory -DUPDATER_SOURCE="$root")
    if [ "$way" = fetch ]; then
        # A repository of the tree's files as they are now (committed or not), as a clone.
        clone=$work/clone
        mkdir -p "$clone"
        (cd "$root" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$clone") ||
            { echo "FAIL: the tree could not be copied"; exit 1; }
        (cd "$clone" && git init -q -b main && git add -A &&
            git -c user.name=test -c user.email=test@example.invalid commit -qm tree) ||
            { echo "FAIL: the clone could not be made"; exit 1; }
        options=(-DUPDATER_APP_WAY=fetch -DUPDATER_REPOSITORY="$clone")
    fi
    run "$work/configure.log" timeout 120 cmake -S "$app" -B "$consumer" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release "${options[@]}" ||
        { echo "FAIL: the application does not configure"; exit 1; }
    run "$work/build.log" timeout 240 cmake --build "$consumer" -j 4 ||
        { echo "FAIL: the application does not build"; exit 1; }
    # Only the library and the updater of the tree are built, and nothing is installed. (The
    # tree FetchContent fetched, _deps/updater-src, is its source, with whatever files it holds.)
    built=$(cd "$consumer" && find . \( -path '*/CMakeFiles' -o -path ./_deps/updater-src \) -prune -o \
        \( -name '*.exe' -o -name '*.a' \) -printf '%f\n' |
        LC_ALL=C sort | tr '\n' ' ')
    # (updater.exe twice: as built, and as copied beside the application.)
    [ "$built" = "app_v1.exe app_v2.exe check_files.exe libupdate_caller.a libupdate_core.a \
updater.exe updater.exe " ] ||
        fail "the subproject built more than the library and the updater: $built"
    run "$work/install.log" timeout 60 cmake --install "$consumer" --prefix "$work/installed" ||
        fail "the application's install failed"
    [ -z "$(find "$work/installed" -type f 2>/dev/null)" ] ||
        fail "the subproject installed files: $(find "$work/installed" -type f)"
    ;;
*)
    echo "usage: consumer_app_test.sh package|subdirectory|fetch x86|x64 BUILD PREFIX DRIVER WORK" \
        "SIGNED"
    exit 2
    ;;
esac

machine=$(od -An -tx1 -j $(($(od -An -tu4 -j 60 -N4 "$consumer/app_v1.exe") + 4)) -N2 \
    "$consumer/app_v1.exe" | tr -d ' \n')
expected=4c01
[ "$arch" = x64 ] && expected=6486
[ "$machine" = "$expected" ] || fail "app_v1.exe is for machine $machine, not $arch ($expected)"
cmp -s "$consumer/updater.exe" "$build/updater.exe" || [ "$way" != package ] ||
    fail "the updater copied beside the application is not the release's"

# The download cut short: the first half of version 2.
size=$(stat -c %s "$consumer/app_v2.exe")
head -c $((size / 2)) "$consumer/app_v2.exe" >"$work/app_v2_cut.exe"

windows_path() {
    local path
    path=$(realpath -m "$1")
    echo "Z:${path//\//\\}"
}
for name in $(sed -n 's/^case \([A-Za-z0-9_.-]*\).*/\1/p' "$here/app/cases.txt"); do
    bash "$root/tests/e2e/run_case.sh" "$prefix" "$work/$name" "$driver" "$here/app/cases.txt" \
        "$name" --timeout-ms 20000 \
        --set "app_v1=$(windows_path "$consumer/app_v1.exe")" \
        --set "app_v2=$(windows_path "$consumer/app_v2.exe")" \
        --set "app_v2_cut=$(windows_path "$work/app_v2_cut.exe")" \
        --set "updater=$(windows_path "$consumer/updater.exe")" || fail "case $name"
done

# The check on the signed probes, by the real trust services of this architecture.
mkdir -p "$work/check_files"
(cd "$work/check_files" && timeout 120 wine "$consumer/check_files.exe" "$(windows_path "$signed")" \
    </dev/null >output.txt 2>&1)
status=$?
cat "$work/check_files/output.txt"
[ "$status" -eq 0 ] || fail "check_files exited with $status"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "ok: the Quick start ($way, $arch) is updated under Wine and removes its download"
