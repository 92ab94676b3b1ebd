#!/bin/bash
# Sets up, builds both presets and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake --preset host
cmake --build --preset host
ctest --preset host

cmake --preset win32
cmake --build --preset win32
ctest --preset win32

# The release: reproducible (two clean builds), installable, and signable.
bash tests/reproducible_release.sh
bash tests/sign_test.sh build/win32/updater.exe

# The core and the host tests again, under AddressSanitizer and UBSan (clang).
cmake --preset host-asan
cmake --build --preset host-asan
ctest --preset host-asan

# Bounded fuzzing (about a minute per target, all at once) and static analysis.
bash scripts/fuzz.sh
bash scripts/analyze.sh
