#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# this machine does not have yet. Safe to run again: it does nothing when all
# is present.
set -euo pipefail

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# package name -> a file that proves it is installed
declare -A wanted=(
  [cmake]=/usr/bin/cmake
  [ninja-build]=/usr/bin/ninja
  [g++]=/usr/bin/g++
  [libgtest-dev]=/usr/include/gtest/gtest.h
  [libgmock-dev]=/usr/include/gmock/gmock.h
  [g++-mingw-w64-i686-win32]=/usr/bin/i686-w64-mingw32-g++-win32
  [binutils-mingw-w64-i686]=/usr/bin/i686-w64-mingw32-windres
  [python3]=/usr/bin/python3
  [valgrind]=/usr/bin/valgrind
  [clang]=/usr/bin/clang++
  [libclang-rt-14-dev]=/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a
  [clang-tidy]=/usr/bin/clang-tidy
  [cppcheck]=/usr/bin/cppcheck
  [python3-pefile]=/usr/lib/python3/dist-packages/pefile.py
  [wine]=/usr/bin/wine
  [wine32:i386]=/usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll
)

missing=()
for pkg in "${!wanted[@]}"; do
  [ -e "${wanted[$pkg]}" ] || missing+=("$pkg")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
as_root apt-get update -qq
as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
