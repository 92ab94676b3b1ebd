#!/bin/bash
# Installs what the build and the tests need from Debian's packages, skipping what is there.
# Works as root or, for a normal user, through sudo; never asks a question.
set -euo pipefail

packages=(
    cmake make g++ libgtest-dev                  # the host build and its tests
    g++-mingw-w64-i686 binutils-mingw-w64-i686   # the 32-bit Windows build
    wine                                         # end-to-end tests of the real exe
    clang libclang-rt-14-dev clang-tidy clang-format cppcheck  # fuzzing, sanitizers, analysis
    libbenchmark-dev osslsigncode openssl        # benchmarks, signing
)
i386_packages=(
    wine32:i386                                  # Wine's 32-bit side, to run a PE32 exe
)

missing=()
for package in "${packages[@]}" "${i386_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#i386_packages[@]} -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
echo "setup: installing ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
