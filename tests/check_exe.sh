#!/bin/bash
# Checks the built updater.exe: a 32-bit GUI program of at most 24,576 bytes that imports only
# the system DLLs KERNEL32, USER32 and msvcrt, with the PE flags it is linked with, and with its
# application manifest (each declaration in its namespace) and version resource embedded.
set -u
exe=$1
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
failures=0
# The most the exe may take on disk (24 KiB: 48 file blocks of 512 bytes).
max_bytes=24576

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

command -v xmllint >/dev/null || { echo "FAIL: the manifest is read with xmllint: none found"; exit 1; }
headers=$("$objdump" -p "$exe") || { echo "FAIL: $objdump could not read $exe"; exit 1; }

grep -q 'file format pei-i386' <<<"$headers" || fail "not a PE32 (i386) image"
grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$headers" || fail "not the Windows GUI subsystem"

exe_bytes=$(stat -c %s "$exe")
((exe_bytes <= max_bytes)) || fail "$exe_bytes bytes, more than the $max_bytes allowed"

imports=$(grep -E '^[[:space:]]*DLL Name:' <<<"$headers" | awk '{print toupper($3)}' | sort | tr '\n' ' ')
[ "$imports" = "KERNEL32.DLL MSVCRT.DLL USER32.DLL " ] ||
    fail "imports must be exactly KERNEL32.dll, USER32.dll and msvcrt.dll, not: $imports"

# SetDefaultDllDirectories is looked up at run time: imported, it would keep the updater from
# starting on a Windows 7 without the update that brought it.
if sed -n '/DLL Name:/,$p' <<<"$headers" | grep -qw SetDefaultDllDirectories; then
    fail "SetDefaultDllDirectories is imported; it must be looked up at run time"
fi

# DllCharacteristics: the flags that Microsoft's linker sets by default for a 32-bit program.
characteristics=$(awk '$1 == "DllCharacteristics" { print $2 }' <<<"$headers")
flags=(
    '0x0040 DYNAMIC_BASE (ASLR: loaded at a random address)'
    '0x0100 NX_COMPAT (DEP: no code run from data pages)'
    '0x8000 TERMINAL_SERVER_AWARE (no Remote Desktop compatibility code)'
)
if [ -z "$characteristics" ]; then
    fail "no DllCharacteristics in the PE header"
else
    for flag in "${flags[@]}"; do
        (((0x$characteristics & ${flag%% *}) != 0)) ||
            fail "DllCharacteristics 0x$characteristics lacks ${flag#* }"
    done
fi

# The resource directory, a row per resource: type/name, then its data's address (relative to
# the image base) and size. Type 24 (RT_MANIFEST) must hold resource 1, the one the loader
# reads for a process's own manifest; type 16 (RT_VERSION) the version information.
resources=$(sed -n '/Resource Directory section/,$p' <<<"$headers" | awk '
    /^ *[0-9a-f]+ +Entry: ID:/ {
        depth = index($0, "Entry") - 1
        id = $4; sub(",", "", id)
        if (depth <= 6) type = id; else if (depth <= 8) name = id
    }
    /Leaf: Addr:/ {
        addr = $4; size = $6; sub(",", "", addr); sub(",", "", size)
        print type "/" name, addr, size
    }')
resource_ids=$(awk '{ print $1 }' <<<"$resources" | sort -u | tr '\n' ' ')
[ -n "${CHECK_EXE_VERBOSE:-}" ] && echo "resources: $resource_ids"
case " $resource_ids " in *" 0x000018/0x000001 "*) ;; *) fail "no manifest resource 24/1 (have: $resource_ids)" ;; esac
case " $resource_ids " in *" 0x000010/0x000001 "*) ;; *) fail "no VERSIONINFO resource 16/1 (have: $resource_ids)" ;; esac

# The manifest as the loader reads it: the data of resource 24/1, found in the section that
# holds its address.
read -r _ manifest_rva manifest_size < <(grep -m1 '^0x000018/0x000001 ' <<<"$resources")
image_base=$(awk '$1 == "ImageBase" { print $2 }' <<<"$headers")
manifest=
if [ -n "${manifest_rva:-}" ] && [ -n "$image_base" ]; then
    # Section rows of objdump -h: index, name, size, VMA, LMA, file offset.
    while read -r index _ size vma _ offset _; do
        [[ $index =~ ^[0-9]+$ ]] || continue
        start=$((0x$vma - 0x$image_base))
        if ((manifest_rva >= start && manifest_rva < start + 0x$size)); then
            manifest=$(tail -c +$((0x$offset + manifest_rva - start + 1)) "$exe" |
                head -c $((manifest_size)))
        fi
    done < <("$objdump" -h "$exe")
fi

# Each declaration must stand once, in its namespace and where Windows looks for it. The
# paths name each element as prefix:name, with these namespaces.
declare -A namespaces=(
    [asm]=urn:schemas-microsoft-com:asm.v1
    [asm3]=urn:schemas-microsoft-com:asm.v3
    [compat]=urn:schemas-microsoft-com:compatibility.v1
    [ws2005]=http://schemas.microsoft.com/SMI/2005/WindowsSettings
    [ws2016]=http://schemas.microsoft.com/SMI/2016/WindowsSettings
)
os=compat:compatibility/compat:application/compat:supportedOS
settings=asm3:application/asm3:windowsSettings
declarations=(
    "runs as the invoker|asm3:trustInfo/asm3:security/asm3:requestedPrivileges/\
asm3:requestedExecutionLevel[@level='asInvoker' and @uiAccess='false']"
    "supports Windows 7|$os[@Id='{35138b9a-5d96-4fbd-8e2d-a2440225f93a}']"
    "supports Windows 8|$os[@Id='{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}']"
    "supports Windows 8.1|$os[@Id='{1f676c76-80e1-4239-95bb-83d0f6d0da78}']"
    "supports Windows 10 and 11|$os[@Id='{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}']"
    "uses the common controls 6|asm:dependency/asm:dependentAssembly/asm:assemblyIdentity[\
@name='Microsoft.Windows.Common-Controls' and @version='6.0.0.0' and \
@publicKeyToken='6595b64144ccf1df']"
    "DPI: per-monitor on 8.1, system-aware on 7 and 8|$settings/ws2005:dpiAware[.='true/pm']"
    "DPI on Windows 10: per-monitor v2, else per-monitor|\
$settings/ws2016:dpiAwareness[.='PerMonitorV2, PerMonitor']"
    "long paths|$settings/ws2016:longPathAware[.='true']"
)
if [ -z "$manifest" ]; then
    fail "could not read the data of manifest resource 24/1"
elif ! xmllint --noout - <<<"$manifest" 2>/dev/null; then
    fail "manifest resource 24/1 is not well-formed XML"
else
    for declaration in "${declarations[@]}"; do
        path="asm:assembly/${declaration#*|}"
        for prefix in "${!namespaces[@]}"; do
            step="*[namespace-uri()='${namespaces[$prefix]}' and local-name()='\\2']"
            path=$(sed -E "s#(^|/)$prefix:([A-Za-z]+)#\\1$step#g" <<<"$path")
        done
        count=$(xmllint --xpath "count(/$path)" - <<<"$manifest" 2>/dev/null)
        [ "$count" = 1 ] || fail "manifest: ${declaration%%|*}: $count of ${declaration#*|}"
    done
fi

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "ok: $exe is PE32 GUI of $exe_bytes bytes (at most $max_bytes), imports $imports, DllCharacteristics 0x$characteristics," \
    "manifest with its ${#declarations[@]} declarations and version resource present"
