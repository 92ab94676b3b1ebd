#!/bin/bash
# The caller library as installed: `cmake --install BUILD` into a temporary prefix puts the
# header, the static libraries of both architectures and the CMake package beside updater.exe
# and LICENSE; a separate project (consumer/, in C and C++) configured with the mingw-w64
# toolchain and that prefix alone finds it with find_package(UpdateCaller CONFIG), links
# UpdateCaller::update_caller, and runs under Wine. (consumer_app_test.sh builds and updates
# the README's Quick start with the same package.)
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
source "$root/tests/caller/test_steps.sh"

prefix=$work/prefix
run "$work/install.log" timeout 60 cmake --install "$build" --prefix "$prefix" ||
    { echo "FAIL: cmake --install failed"; exit 1; }
for file in updater.exe LICENSE include/update_caller.h lib/libupdate_caller.a \
    lib/x64/libupdate_caller.a lib/cmake/UpdateCaller/UpdateCallerConfig.cmake \
    lib/cmake/UpdateCaller/UpdateCallerConfigVersion.cmake \
    lib/cmake/UpdateCaller/UpdateCallerTargets-x86.cmake \
    lib/cmake/UpdateCaller/UpdateCallerTargets-x64.cmake \
    lib/cmake/UpdateCaller/UpdateCallerUpdater.cmake; do
    [ -f "$prefix/$file" ] || fail "the install holds no $file"
done
cmp -s "$prefix/include/update_caller.h" "$root/caller/update_caller.h" ||
    fail "the installed header is not caller/update_caller.h"
cmp -s "$prefix/LICENSE" "$root/LICENSE" || fail "the installed LICENSE is not the tree's"
# Nothing of the build or source tree is named in the package: it stands on its own.
grep -rlF -e "$root" -e "$(cd "$build" && pwd)" "$prefix/lib/cmake" &&
    fail "the package names the source or build folder"

# Each library is of its architecture.
objdump_format() { # ARCHIVE: the object format of its first member
    "$1" -f "$2" 2>/dev/null | sed -n 's/.*file format \(.*\)$/\1/p' | head -1
}
[ "$(objdump_format i686-w64-mingw32-objdump "$prefix/lib/libupdate_caller.a")" = pe-i386 ] ||
    fail "lib/libupdate_caller.a is not for 32-bit x86"
[ "$(objdump_format x86_64-w64-mingw32-objdump "$prefix/lib/x64/libupdate_caller.a")" = \
    pe-x86-64 ] || fail "lib/x64/libupdate_caller.a is not for x64"

# The consumer knows the prefix only (CMAKE_PREFIX_PATH, with the tree's toolchain file).
consumer=$work/consumer-build
run "$work/configure.log" timeout 120 cmake -S "$root/tests/caller/consumer" -B "$consumer" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" ||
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
