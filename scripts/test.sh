#!/bin/bash
# Sets up, builds every preset and runs every test: the host tests, the Windows build's tests
# (the exe's imports and resources, the end-to-end tests under Wine), the release checks, the
# sanitizer build, bounded fuzzing and static analysis. Stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

log_dir=build/test-logs
mkdir -p "$log_dir"
tests_passed=0

# Runs the tests of a test preset, within SECONDS if given, and adds up how many passed.
run_ctest() { # preset [seconds]
    local status=0 count
    timeout "${2:-0}" ctest --preset "$1" 2>&1 | tee "$log_dir/ctest-$1.log" || status=$?
    if [ "$status" -ne 0 ]; then
        [ "$status" -ne 124 ] || echo "test: the $1 tests ran past their $2 s"
        return "$status"
    fi
    count=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' \
        "$log_dir/ctest-$1.log")
    tests_passed=$((tests_passed + ${count:-0}))
}

cmake --preset host
cmake --build --preset host
run_ctest host

# Each end-to-end case has its own time-out, and the whole suite one too. CTest's fixtures end
# the tests' wineserver and unmount their small file system afterwards; where CTest itself is
# cut short (the suite's time-out, an interrupt) this script does, its clean-up set before the
# suite starts either: each prefix's own wineserver (root's, and the other user's of the cases
# named user_) ends whatever is left in it.
cmake --preset win32
cmake --build --preset win32
e2e_prefix=$(pwd)/build/win32/tests/e2e/wineprefix
e2e_user=$(pwd)/build/win32/tests/e2e/user
e2e_small_fs=$(pwd)/build/win32/tests/e2e/smallfs
end_e2e() {
    [ ! -d "$e2e_prefix" ] || WINEPREFIX=$e2e_prefix timeout 30 wineserver -k 2>/dev/null || true
    [ ! -d "$e2e_user/wineprefix" ] || bash tests/e2e/user_prefix.sh stop "$e2e_user" || true
    [ ! -d "$e2e_small_fs" ] || bash tests/e2e/small_fs.sh unmount "$e2e_small_fs" || true
}
trap end_e2e EXIT
run_ctest win32 900
trap - EXIT
# The end-to-end cases are registered only where CMake found Wine: here they must have run.
grep -q '^e2e ' "$log_dir/ctest-win32.log" || { echo "test: no end-to-end case ran"; exit 1; }

# The release: reproducible (two clean builds), installable, and signable.
bash tests/reproducible_release.sh
bash tests/sign_test.sh build/win32/updater.exe
tests_passed=$((tests_passed + 2))

# The core and the host tests again, under AddressSanitizer and UBSan (clang).
cmake --preset host-asan
cmake --build --preset host-asan
run_ctest host-asan

# Bounded fuzzing (about a minute per target, all at once) and static analysis.
bash scripts/fuzz.sh
bash scripts/analyze.sh

echo "test: fuzzing and static analysis clean"
echo "test: $tests_passed passed, 0 failed"
