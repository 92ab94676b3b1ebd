#!/bin/bash
# The caller library as installed: `cmake --install BUILD` into a temporary prefix puts the
# header, the static library and the CMake package beside updater.exe and LICENSE; a separate
# project (consumer/) configured with the mingw-w64 toolchain and that prefix alone finds it with
# find_package(UpdateCaller CONFIG), links UpdateCaller::update_caller, and runs under Wine.
#   installed_package_test.sh BUILD PREFIX WORK
# BUILD: the win32 build folder (built); PREFIX: the Wine prefix; WORK: a scratch folder.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
export WINEPREFIX=$2
export WINEDEBUG=-all
work=$3
rm -rf "$work"
mkdir -p "$work"
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
run() { # LOG COMMAND...: runs a step quietly, showing its log when it fails
    local log=$1
    shift
    "$@" </dev/null >"$log" 2>&1 || { tail -30 "$log"; return 1; }
}

prefix=$work/prefix
run "$work/install.log" timeout 60 cmake --install "$build" --prefix "$prefix" ||
    { echo "FAIL: cmake --install failed"; exit 1; }
for file in updater.exe LICENSE include/update_caller.h lib/libupdate_caller.a \
    lib/cmake/UpdateCaller/UpdateCallerConfig.cmake \
    lib/cmake/UpdateCaller/UpdateCallerConfigVersion.cmake \
    lib/cmake/UpdateCaller/UpdateCallerTargets.cmake; do
    [ -f "$prefix/$file" ] || fail "the install holds no $file"
done
cmp -s "$prefix/include/update_caller.h" "$root/caller/update_caller.h" ||
    fail "the installed header is not caller/update_caller.h"
cmp -s "$prefix/LICENSE" "$root/LICENSE" || fail "the installed LICENSE is not the tree's"
# Nothing of the build or source tree is named in the package: it stands on its own.
grep -rlF -e "$root" -e "$(cd "$build" && pwd)" "$prefix/lib/cmake" &&
    fail "the package names the source or build folder"

# The consumer knows the prefix only. The toolchain confines find_package to the mingw-w64
# sysroot (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY), where CMAKE_PREFIX_PATH is looked for
# under that root: the package's folder is given as UpdateCaller_DIR instead.
consumer=$work/consumer-build
run "$work/configure.log" timeout 120 cmake -S "$root/tests/caller/consumer" -B "$consumer" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DUpdateCaller_DIR="$prefix/lib/cmake/UpdateCaller" ||
    { echo "FAIL: the consumer does not configure"; exit 1; }
run "$work/build.log" timeout 120 cmake --build "$consumer" ||
    { echo "FAIL: the consumer does not build"; exit 1; }

cd "$work" || exit 2
timeout 50 wine "$consumer/consumer.exe" >"$work/run.log" 2>&1
status=$?
cat "$work/run.log"
[ "$status" -eq 0 ] || fail "the consumer exited with $status under Wine"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "ok: the installed package builds and runs a separate project"
