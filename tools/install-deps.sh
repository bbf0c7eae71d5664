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

install_missing "build tools" \
  cmake=cmake \
  ninja-build=ninja \
  g++=g++ \
  libgtest-dev=/usr/include/gtest/gtest.h \
  libgmock-dev=/usr/include/gmock/gmock.h
install_missing "cross compilers" \
  g++-mingw-w64-i686-win32=/usr/bin/i686-w64-mingw32-g++-win32 \
  g++-mingw-w64-x86-64-win32=/usr/bin/x86_64-w64-mingw32-g++-win32 \
  binutils-mingw-w64-i686=i686-w64-mingw32-windres
install_missing "Python and its modules" \
  python3=python3 \
  python3-pefile=py:pefile \
  python3-yaml=py:yaml \
  python3-jsonschema=py:jsonschema
install_missing "analysis (valgrind, clang and libFuzzer, clang-tidy, cppcheck)" \
  valgrind=valgrind \
  clang=clang++ \
  libclang-rt-14-dev=/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a \
  clang-tidy=clang-tidy \
  cppcheck=cppcheck
install_missing "Wine, 32- and 64-bit" \
  wine=wine \
  wine=wineboot \
  wine32:i386=/usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll \
  wine64=/usr/lib/wine/wine64
install_missing "packaging and signing" \
  wixl=wixl \
  msitools=msibuild \
  faketime=faketime \
  osslsigncode=osslsigncode \
  openssl=openssl
