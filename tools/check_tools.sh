#!/usr/bin/env bash
# What the build and the tests take from PATH, checked before a target's
# first step: each one missing is one line, naming it and the command that
# installs it. With --history, instead, whether the clone has the history
# that the installer's tests and the release build release 1.2.1's package
# from (a shallow clone has not).
set -uo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --history ]; then
  if [ "$(git rev-parse --is-shallow-repository 2>/dev/null)" = true ]; then
    echo "make: this clone is shallow, and the installer's tests and the" \
      "release build release 1.2.1's package from the history: fetch it" \
      "with \`git fetch --unshallow\`, then run make again" >&2
    exit 1
  fi
  exit 0
fi

status=0
say_missing() {
  echo "make: $1: install ${3:-it} with \`sudo apt-get install $2\`" \
    "(\`bash tools/install-deps.sh\` installs all the build needs)" >&2
  status=1
}

# Each program, with the Debian package it comes from: one line for each
# package that a missing program comes from.
declare -A absent=()
packages=()
for pair in cmake=cmake ninja=ninja-build wine=wine wineboot=wine \
  wineserver=wine wixl=wixl msibuild=msitools faketime=faketime \
  i686-w64-mingw32-g++=g++-mingw-w64-i686-win32 \
  i686-w64-mingw32-windres=binutils-mingw-w64-i686; do
  program="${pair%%=*}" package="${pair#*=}"
  command -v "$program" >/dev/null 2>&1 && continue
  [ -n "${absent[$package]:-}" ] || packages+=("$package")
  absent[$package]+="${absent[$package]:+, }$program"
done
for package in "${packages[@]}"; do
  case "${absent[$package]}" in
    *,*) say_missing "${absent[$package]} are not on PATH" "$package" them ;;
    *) say_missing "${absent[$package]} is not on PATH" "$package" ;;
  esac
done

# The build takes the first python3 on PATH that can import pefile
# (cmake/python.cmake): one is enough.
found=
while read -r python; do
  if "$python" -c "import pefile" >/dev/null 2>&1; then found=$python; break; fi
done < <(which -a python3 2>/dev/null)
[ -n "$found" ] || say_missing "no python3 on PATH can import pefile" python3-pefile
exit "$status"
