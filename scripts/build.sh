#!/bin/bash
# The main job: installs what the build needs (nothing of the tests'), then builds the real
# build/win32/updater.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --build
cmake --preset win32
cmake --build --preset win32
echo "built: $(pwd)/build/win32/updater.exe ($(stat -c %s build/win32/updater.exe) bytes)"
