#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# this machine does not have yet. Safe to run again: it does nothing when all
# is present.
set -euo pipefail
source "$(dirname "$0")/apt_install.sh"

# Wine's 32-bit half comes from the i386 architecture; the 64-bit prefix of
# the Wine suite needs both halves. The x86-64 cross compiler builds the
# suite's 64-bit stand-in player.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
fi

install_missing install-deps \
  cmake=/usr/bin/cmake \
  ninja-build=/usr/bin/ninja \
  g++=/usr/bin/g++ \
  libgtest-dev=/usr/include/gtest/gtest.h \
  libgmock-dev=/usr/include/gmock/gmock.h \
  g++-mingw-w64-i686-win32=/usr/bin/i686-w64-mingw32-g++-win32 \
  g++-mingw-w64-x86-64-win32=/usr/bin/x86_64-w64-mingw32-g++-win32 \
  binutils-mingw-w64-i686=/usr/bin/i686-w64-mingw32-windres \
  python3=/usr/bin/python3 \
  python3-pefile=/usr/lib/python3/dist-packages/pefile.py \
  python3-yaml=/usr/lib/python3/dist-packages/yaml/__init__.py \
  python3-jsonschema=/usr/lib/python3/dist-packages/jsonschema/__init__.py \
  valgrind=/usr/bin/valgrind \
  clang=/usr/bin/clang++ \
  libclang-rt-14-dev=/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a \
  clang-tidy=/usr/bin/clang-tidy \
  cppcheck=/usr/bin/cppcheck \
  wine=/usr/bin/wine \
  wine32:i386=/usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll \
  wine64=/usr/lib/wine/wine64 \
  wixl=/usr/bin/wixl \
  msitools=/usr/bin/msibuild \
  faketime=/usr/bin/faketime \
  osslsigncode=/usr/bin/osslsigncode \
  openssl=/usr/bin/openssl
