#!/usr/bin/env bash
# `make check` without VERBOSE: every step of the test command, each one's
# whole output in a log of its own under build/logs/check/, and on the
# terminal one line per suite as it ends and a summary: the counts, the
# time taken and where the logs are. The last line is the count alone,
# "N passed, N failed". A failed step shows the end of its log (for a
# failed suite of the Windows build, the end of that suite's own output)
# and ends the run, as `make` would.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
logs=build/logs/check
rm -rf "$logs" && mkdir -p "$logs"
started=$SECONDS
passed=0
failed=0

duration() {
  local s=$1
  if [ "$s" -ge 60 ]; then echo "$((s / 60)) min $((s % 60)) s"; else echo "$s s"; fi
}

finish() {
  echo "check: $1 in $(duration $((SECONDS - started))); each step's output is in $logs/" \
    "(VERBOSE=1 shows it as it runs)"
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ] && [ "$1" = done ]
  exit $?
}

show_log_end() {
  echo "check: the end of $1:"
  tail -n "${2:-40}" "$1" | sed 's/^/    /'
}

# step NAME LOG COMMAND...: a step that is not a suite (a build).
step() {
  local name=$1 log=$2 began=$SECONDS
  shift 2
  if "$@" >"$log" 2>&1; then
    echo "check: $name ($(duration $((SECONDS - began))))"
  else
    failed=$((failed + 1))
    echo "check: $name FAILED"
    show_log_end "$log"
    finish stopped
  fi
}

# The counts of ctest's summary line in a log: passed and failed.
ctest_counts() {
  sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\1 \2/p' "$1" |
    tail -n 1
}

# suites NAME LOG ctest ARGS...: ctest's tests, counted; with LINES, a line
# for each test as it ends.
suites() {
  local name=$1 log=$2 lines=$3 began=$SECONDS status=0 counts fail total number
  shift 3
  if [ "$lines" = each ]; then
    "$@" 2>&1 | tee "$log" | grep --line-buffered -E '^ *[0-9]+/[0-9]+ Test +#' |
      sed -u 's/^ */    /'
    status=${PIPESTATUS[0]}
  else
    "$@" >"$log" 2>&1 || status=$?
  fi
  counts="$(ctest_counts "$log")"
  if [ -z "$counts" ]; then
    failed=$((failed + 1))
    echo "check: $name FAILED before its tests ran"
    show_log_end "$log"
    finish stopped
  fi
  read -r fail total <<<"$counts"
  passed=$((passed + total - fail))
  failed=$((failed + fail))
  if [ "$status" -eq 0 ]; then
    echo "check: $name: $((total - fail)) passed, $fail failed ($(duration $((SECONDS - began))))"
    return
  fi
  echo "check: $name: $((total - fail)) passed, $fail FAILED:"
  # ctest names each failed test as "<number> - <name> (Failed)"; with
  # output shown, each line of a test's own output starts "<number>: ".
  sed -n '/^The following tests FAILED:/,$p' "$log" | sed -n 's/^[[:space:]]*\([0-9]\+\) - .*/\0/p' |
    while read -r number rest; do
      echo "check: the end of test ${number} ${rest} (all of it in $log):"
      grep -E "^$number: " "$log" | tail -n 40 | sed 's/^/    /'
      grep -qE "^$number: " "$log" || grep -A 40 -E "^ *[0-9]+/[0-9]+ Test +#$number:" "$log" |
        sed 's/^/    /'
    done
  finish stopped
}

step "the host build" "$logs/host-build.log" \
  bash -c "cmake --preset host && cmake --build --preset host -j $jobs"
suites "host unit tests" "$logs/host-tests.log" summary \
  ctest --preset host -j "$jobs"
step "the Windows build" "$logs/win32-build.log" \
  bash -c "cmake --preset win32 && cmake --build --preset win32 -j $jobs"
python="$(sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p' build/win32/CMakeCache.txt)"
step "the line-table build of the report's own-code tables" "$logs/own-code-build.log" \
  "$python" bench/own_code.py --build
echo "check: the Windows build's suites, side by side:"
suites "the Windows build's suites" "$logs/win32-tests.log" each \
  ctest --preset win32 -j "$jobs"
began=$SECONDS
if bash tools/static_checks.sh >"$logs/static-checks.log" 2>&1; then
  passed=$((passed + 1))
  echo "check: static checks (clang-tidy, cppcheck): clean ($(duration $((SECONDS - began))))"
else
  failed=$((failed + 1))
  echo "check: static checks (clang-tidy, cppcheck) FAILED"
  show_log_end "$logs/static-checks.log" 60
  finish stopped
fi
finish done
