#!/bin/bash
# Installs what the build and the tests need from Debian's packages, skipping what is there.
# With --build, installs only what the Windows build needs (scripts/build.sh): CMake, make, the
# host compiler (the end-to-end tests' host program is built with it) and the mingw-w64 cross
# compilers. Works as root or, for a normal user, through sudo; never asks a question.
set -euo pipefail

build_only=0
case "${1:-}" in
    --build) build_only=1 ;;
    "") ;;
    *) echo "usage: $0 [--build]" >&2; exit 2 ;;
esac

build_packages=(
    cmake make g++                               # CMake, the generator, the host compiler
    g++-mingw-w64-i686 binutils-mingw-w64-i686   # the 32-bit Windows build
    g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64  # the caller library for x64
)
build_commands=(
    cmake make g++ i686-w64-mingw32-g++ i686-w64-mingw32-windres x86_64-w64-mingw32-g++
)
packages=(
    "${build_packages[@]}"
    libgtest-dev                                 # the host tests
    wine wine64                                  # end-to-end tests of the real exe; x64 programs
    git                                          # the caller library fetched with FetchContent
    libxml2-utils                                # xmllint: reading the exe's manifest
    clang libclang-rt-14-dev clang-tidy clang-format cppcheck  # fuzzing, sanitizers, analysis
    libbenchmark-dev osslsigncode openssl        # benchmarks, signing
    locales                                      # the Japanese locale of the code-page tests
    strace                                       # the order of the flush and the rename
    util-linux                                   # setpriv: the cases run as another user
)
i386_packages=(
    wine32:i386                                  # Wine's 32-bit side, to run a PE32 exe
)

# The commands the scripts run. A package can be listed as installed while a command of it is
# gone (seen here once with the cross compiler's alternatives link); then it is reinstalled.
commands=(
    cmake g++ i686-w64-mingw32-g++ i686-w64-mingw32-windres i686-w64-mingw32-objdump
    x86_64-w64-mingw32-g++ x86_64-w64-mingw32-objdump git
    wine wineserver wineboot xmllint clang clang++ clang-tidy clang-format cppcheck osslsigncode
    openssl strace setpriv
)
if [ "$build_only" -eq 1 ]; then
    packages=("${build_packages[@]}")
    i386_packages=()
    commands=("${build_commands[@]}")
fi
reinstall_packages=(
    g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-posix
    gcc-mingw-w64-i686-win32 binutils-mingw-w64-i686
    g++-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-win32 gcc-mingw-w64-x86-64-posix
    gcc-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64
)

missing=()
for package in "${packages[@]}" ${i386_packages[@]+"${i386_packages[@]}"}; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
        missing+=("$package")
    fi
done
# Wine names non-ASCII files only under a Unix locale that exists: the end-to-end tests in code
# page 932 run under ja_JP.UTF-8.
japanese_locale_missing() {
    [ "$build_only" -eq 0 ] && ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'
}

reinstall=0
if [ ${#missing[@]} -eq 0 ] && ! japanese_locale_missing; then
    for command in "${commands[@]}"; do
        if ! command -v "$command" >/dev/null 2>&1; then
            echo "setup: $command is missing although its package is installed"
            reinstall=1
        fi
    done
    if [ "$reinstall" -eq 0 ]; then
        exit 0
    fi
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#i386_packages[@]} -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update -q
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ "$reinstall" -eq 1 ]; then
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends --reinstall \
        "${packages[@]}" ${i386_packages[@]+"${i386_packages[@]}"} "${reinstall_packages[@]}"
    for command in "${commands[@]}"; do
        command -v "$command" >/dev/null 2>&1 || { echo "setup: $command still missing"; exit 1; }
    done
fi
if japanese_locale_missing; then
    echo "setup: generating the locale ja_JP.UTF-8"
    "${sudo_cmd[@]}" sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -qx 'ja_JP.UTF-8 UTF-8' /etc/locale.gen ||
        echo 'ja_JP.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
    "${sudo_cmd[@]}" locale-gen
    if japanese_locale_missing; then
        echo "setup: ja_JP.UTF-8 could not be generated"
        exit 1
    fi
fi
exit 0
