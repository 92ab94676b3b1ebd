#!/bin/bash
# Static analysis of the project's own code, failing on any finding:
# - clang-tidy (checks in .clang-tidy) over every source of the clang host build (the core, the
#   host tests, the fuzz targets) and of the Windows build (the same core for i686, the Windows
#   layer and entry, and whatever else that build compiles), the latter parsed by clang for the
#   i686-w64-mingw32 target with mingw-w64's own headers;
# - cppcheck over the same two builds (the Windows one as win32A with its Windows library);
# - no Windows header in the portable core (src/update/);
# - clang-format --dry-run -Werror over every tracked C and C++ file (every one outside build/
#   where there is no git).
# ANALYZE_HOST_BUILD and ANALYZE_WIN32_BUILD name the build folders whose compile_commands.json
# are used (defaults build/fuzz, configured here, and build/win32, configured when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
host_build=${ANALYZE_HOST_BUILD:-build/fuzz}
win32_build=${ANALYZE_WIN32_BUILD:-build/win32}
jobs=$(nproc)

# Compile databases only: nothing needs to be built for the analysis.
configure() { # preset, build folder
    local configure_log
    configure_log=$(mktemp)
    if ! cmake --preset "$1" -B "$2" >"$configure_log" 2>&1; then
        cat "$configure_log"
        rm -f "$configure_log"
        exit 1
    fi
    rm -f "$configure_log"
}
if [ "$host_build" = build/fuzz ]; then
    configure fuzz build/fuzz
fi
if [ ! -f "$win32_build/compile_commands.json" ]; then
    configure win32 "$win32_build"
fi

# The project's own sources in a compile database (not what CMake generates under build/).
sources_of() {
    sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$1/compile_commands.json" |
        grep "^$root/" | grep -v "^$root/build/" | sort -u
}

log=$host_build/analysis
mkdir -p "$log"
failed=0

# clang-tidy. For the Windows build, clang finds the target from the compiler's name; the C++
# library headers are mingw-w64's, which clang does not find by itself.
win32_cxx=$(sed -n 's/^ *"command": "\([^ ]*\) .*/\1/p' "$win32_build/compile_commands.json" | head -1)
win32_includes=()
while read -r dir; do
    win32_includes+=("--extra-arg=-isystem$dir")
done < <(echo | "$win32_cxx" -xc++ -E -v - 2>&1 |
    sed -n '/#include <...> search starts here:/,/End of search list./p' | grep '^ /' | sed 's/^ //')

tidy() { # build, extra arguments...
    local build=$1
    shift
    sources_of "$build" | xargs -r -P "$jobs" -n 1 \
        clang-tidy -p "$build" --quiet --warnings-as-errors='*' "$@" 2>/dev/null
}
# The Windows build's commands less the code-generation flags that only gcc knows (they change
# nothing clang-tidy looks at).
win32_commands=$log/win32-commands
mkdir -p "$win32_commands"
sed -e 's/ -mpreferred-stack-boundary=[0-9]*//g' -e 's/ -mno-accumulate-outgoing-args//g' \
    -e 's/ -fconserve-stack//g' -e 's/ -Werror=frame-larger-than=[0-9]*//g' \
    -e 's/ -fno-fat-lto-objects//g' \
    "$win32_build/compile_commands.json" >"$win32_commands/compile_commands.json"
tidy_failed=0
tidy "$host_build" >"$log/clang-tidy-host.log" || tidy_failed=1
tidy "$win32_commands" "${win32_includes[@]}" >"$log/clang-tidy-win32.log" || tidy_failed=1
if [ "$tidy_failed" -eq 0 ]; then
    echo "analyze: clang-tidy clean ($(sources_of "$host_build" | wc -l) host files," \
        "$(sources_of "$win32_build" | wc -l) win32 files)"
else
    echo "analyze: clang-tidy FAILED:"
    cat "$log"/clang-tidy-*.log | grep -E 'warning:|error:' | sort -u
    failed=1
fi

# cppcheck: warnings, style, performance and portability. A finding that is wrong for this code
# is suppressed inline where it occurs, with its reason.
cppcheck_run() { # build, name, extra arguments...
    local build=$1 name=$2
    shift 2
    cppcheck --project="$build/compile_commands.json" \
        --enable=warning,style,performance,portability --std=c++11 --inline-suppr \
        --suppress=missingIncludeSystem --suppress=unmatchedSuppression --error-exitcode=1 \
        --library=googletest \
        -j "$jobs" --quiet --template='{file}:{line}: {severity}: {message} [{id}]' "$@" \
        >"$log/cppcheck-$name.log" 2>&1
}
cppcheck_failed=0
cppcheck_run "$host_build" host || cppcheck_failed=1
cppcheck_run "$win32_build" win32 --platform=win32A --library=windows || cppcheck_failed=1
if [ "$cppcheck_failed" -eq 0 ]; then
    echo "analyze: cppcheck clean"
else
    echo "analyze: cppcheck FAILED:"
    cat "$log"/cppcheck-*.log
    failed=1
fi

# The folders keep the split: the portable core (src/update/) includes no Windows header, the
# Windows layer is src/win32/.
if windows_in_core=$(grep -rlE '^#include <(windows|win[a-z0-9]*)\.h>' src/update); then
    echo "analyze: a Windows header in the portable core: $windows_in_core"
    failed=1
else
    echo "analyze: no Windows header in src/update/"
fi

# Formatting, against the committed .clang-format.
# Outside a git work tree (or without git), every C and C++ file but the build output.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t tracked < <(git ls-files '*.c' '*.cpp' '*.h')
else
    mapfile -t tracked < <(find . \( -path ./build -o -path ./dist -o -path ./.git \) -prune -o \
        -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
if [ ${#tracked[@]} -eq 0 ]; then
    echo "analyze: no C or C++ sources found"
    exit 1
fi
if clang-format --dry-run -Werror "${tracked[@]}" >"$log/clang-format.log" 2>&1; then
    echo "analyze: clang-format clean (${#tracked[@]} files)"
else
    echo "analyze: clang-format FAILED:"
    grep -E 'error:' "$log/clang-format.log" | head -20
    failed=1
fi
exit "$failed"
