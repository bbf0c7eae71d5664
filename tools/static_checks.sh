#!/usr/bin/env bash
# The static checks of the project's own C++: clang-tidy with the checks in
# .clang-tidy, and cppcheck. Exits non-zero on any finding of either.
#
# clang-tidy reads the portable code and the unit tests as the host build
# compiles them (its compile_commands.json), the fuzz targets as the fuzz
# preset does, and the Win32 layer as the Windows build would, by pointing
# clang at Debian's mingw-w64 headers.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
jobs="$(nproc)"
failed=0
# The declarations of the programs' variants, and the constants of one of
# them for the files compiled once per program, as the host build writes
# them from variants/variants.json.
variant_dir="$root/build/host/variants"
one_variant="$(find "$variant_dir" -mindepth 1 -maxdepth 1 -type d | sort | head -n 1)"

# The source files of a compile_commands.json whose path matches a pattern.
sources_of() {
  sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$1" | grep -E "^$root/($2)" | sort -u
}

# clang-tidy over the files given on stdin, in parallel. Options before a
# lone "--" go before each file, compiler flags after it follow the file.
tidy() {
  local options=() flags=()
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
  [ "$#" -gt 0 ] && flags=("$@")
  xargs -r -P "$jobs" -I '{}' clang-tidy --quiet "${options[@]}" '{}' "${flags[@]}" \
    2> >(grep -v 'warnings\{0,1\} generated\.$' >&2)
}

run() {
  local name="$1"
  shift
  if "$@"; then
    echo "static checks: $name clean"
  else
    echo "static checks: $name FAILED"
    failed=1
  fi
}

# The mingw-w64 C++ headers that the Windows build compiles against, with
# clang's own headers in place of GCC's intrinsics, which clang cannot read.
mingw_flags() {
  local gcc_dirs
  gcc_dirs="$(echo | i686-w64-mingw32-g++ -E -x c++ - -v 2>&1 |
    sed -n '/^#include <...> search starts here:/,/^End of search list./p' |
    sed -n 's/^ \(\/.*\)/\1/p')"
  echo --target=i686-w64-mingw32 -std=c++20 -nostdinc
  local dir
  for dir in $gcc_dirs; do
    case "$dir" in
      */include/c++*) echo -isystem "$(realpath "$dir")" ;;
    esac
  done
  echo -isystem "$(clang++ -print-resource-dir)/include"
  echo -isystem /usr/i686-w64-mingw32/include
  echo -DWIN32_LEAN_AND_MEAN -DNOMINMAX -fno-exceptions -fno-rtti
  echo -I"$root" -I"$variant_dir" -I"$one_variant" -Wall -Wextra -Wpedantic -Werror
}

# The builds compile C++23; clang-tidy 14 reads the code as C++20, which is
# all it uses, because its readability checks crash on libstdc++'s C++23
# headers.
tidy_host() {
  [ -f build/host/compile_commands.json ] || cmake --preset host >/dev/null || return 1
  sources_of build/host/compile_commands.json \
    'rtl/|launcher/|tests/unit/|tests/support/|variants/variant\.cpp' |
    tidy -p build/host --extra-arg=-std=c++20
}

tidy_fuzz() {
  cmake --preset fuzz >/dev/null || return 1
  sources_of build/fuzz/compile_commands.json 'fuzz/' | tidy -p build/fuzz --extra-arg=-std=c++20
}

tidy_win32() {
  local flags
  read -r -a flags <<<"$(mingw_flags | tr '\n' ' ')"
  printf '%s\n' win32/*.cpp variants/main.cpp | tidy -- "${flags[@]}"
}

cppcheck_common=(--enable=warning,performance,portability --error-exitcode=1 --inline-suppr
                 --std=c++20 --language=c++ -I "$root" -I "$variant_dir" -I "$one_variant"
                 -q -j "$jobs")

run "clang-tidy (portable code and unit tests)" tidy_host
run "clang-tidy (fuzz targets)" tidy_fuzz
run "clang-tidy (Win32 layer)" tidy_win32
run "cppcheck (portable code, tests, fuzz targets)" \
  cppcheck "${cppcheck_common[@]}" --library=googletest \
  rtl launcher variants/variant.cpp tests/unit tests/support fuzz
run "cppcheck (Win32 layer and Windows test programs)" \
  cppcheck "${cppcheck_common[@]}" --library=windows --platform=win32A -D_WIN32 \
  win32 variants/main.cpp tests/faults tests/wine
exit "$failed"
