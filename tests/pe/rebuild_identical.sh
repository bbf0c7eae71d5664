#!/usr/bin/env bash
# Builds the programs once more, from nothing, in a folder of its own, and
# compares them byte for byte with the programs given: the build must not
# depend on the time, the build folder or anything left from an earlier
# build.
#
# Usage: rebuild_identical.sh SOURCE-DIR WORK-DIR PROGRAM.EXE...
set -euo pipefail
source_dir="$1" work="$2"
shift 2
rm -rf "$work"
# The win32 preset's settings, in the work folder in place of its own.
cmake -S "$source_dir" --preset win32 -B "$work" >/dev/null
targets=()
for program in "$@"; do targets+=("$(basename "$program" .exe)"); done
cmake --build "$work" --target "${targets[@]}" >/dev/null
status=0
for program in "$@"; do
  if cmp -s "$program" "$work/$(basename "$program")"; then
    echo "ok    $(basename "$program") rebuilt byte for byte"
  else
    echo "FAIL  $(basename "$program") differs when rebuilt in $work"
    status=1
  fi
done
rm -rf "$work"
exit "$status"
