#!/bin/bash
# The main job: sets up, then builds the real build/win32/updater.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset win32
cmake --build --preset win32
echo "built: $(pwd)/build/win32/updater.exe ($(stat -c %s build/win32/updater.exe) bytes)"
