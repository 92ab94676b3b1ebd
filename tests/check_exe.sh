#!/bin/bash
# Checks the built updater.exe: a 32-bit GUI program that imports only the system DLLs
# KERNEL32, USER32 and msvcrt, with its application manifest and version resource embedded.
set -u
exe=$1
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

headers=$("$objdump" -p "$exe") || { echo "FAIL: $objdump could not read $exe"; exit 1; }

grep -q 'file format pei-i386' <<<"$headers" || fail "not a PE32 (i386) image"
grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$headers" || fail "not the Windows GUI subsystem"

imports=$(grep -E '^[[:space:]]*DLL Name:' <<<"$headers" | awk '{print toupper($3)}' | sort | tr '\n' ' ')
[ "$imports" = "KERNEL32.DLL MSVCRT.DLL USER32.DLL " ] ||
    fail "imports must be exactly KERNEL32.dll, USER32.dll and msvcrt.dll, not: $imports"

# SetDefaultDllDirectories is looked up at run time: imported, it would keep the updater from
# starting on a Windows 7 without the update that brought it.
if sed -n '/DLL Name:/,$p' <<<"$headers" | grep -qw SetDefaultDllDirectories; then
    fail "SetDefaultDllDirectories is imported; it must be looked up at run time"
fi

# The resources are stored as they were written, so their texts can be found in the file.
manifest_texts=(
    'requestedExecutionLevel level="asInvoker" uiAccess="false"'
    'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'
    '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}'
    '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}'
    '{1f676c76-80e1-4239-95bb-83d0f6d0da78}'
    '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'
)
for text in "${manifest_texts[@]}"; do
    grep -qaF "$text" "$exe" || fail "manifest lacks: $text"
done
# The resource directory: type 24 (RT_MANIFEST) must hold resource 1, the one the loader
# reads for a process's own manifest; type 16 (RT_VERSION) the version information.
resources=$(sed -n '/Resource Directory section/,$p' <<<"$headers")
resource_ids=$(awk '
    /^ *[0-9a-f]+ +Entry: ID:/ {
        depth = index($0, "Entry") - 1
        id = $4; sub(",", "", id)
        if (depth <= 6) type = id; else if (depth <= 10) print type "/" id
    }' <<<"$resources" | sort -u | tr '\n' ' ')
[ -n "${CHECK_EXE_VERBOSE:-}" ] && echo "resources: $resource_ids"
case " $resource_ids " in *" 0x000018/0x000001 "*) ;; *) fail "no manifest resource 24/1 (have: $resource_ids)" ;; esac
case " $resource_ids " in *" 0x000010/0x000001 "*) ;; *) fail "no VERSIONINFO resource 16/1 (have: $resource_ids)" ;; esac

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "ok: $exe is PE32 GUI, imports $imports, manifest and version resource present"
