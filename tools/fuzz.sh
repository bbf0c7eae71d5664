#!/usr/bin/env bash
# Builds the fuzz targets with the "fuzz" preset (clang, into build/fuzz)
# and runs them side by side, each for a bounded time (seconds, 60 by
# default). The committed seed corpora are copied first, so that the inputs
# found do not pile up in the repository. Exits non-zero when any target crashes or a property fails;
# the input that did it is kept under build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: tools/fuzz.sh [seconds per target]" >&2
  exit 2
fi

# Longest input per target: two full tokens and more for the argument rule;
# for the others, far beyond any path.
declare -A max_len=(
  [argument_rule_fuzz]=8192
  [registry_read_fuzz]=2048
  [player_command_line_fuzz]=4096
)
targets=(argument_rule_fuzz registry_read_fuzz player_command_line_fuzz)

out=build/fuzz
echo "fuzz: building the targets into $out (clang, libFuzzer)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
echo "fuzz: running ${#targets[@]} targets side by side, ${seconds} s each"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$out/artifacts"

declare -A pid
for target in "${targets[@]}"; do
  cp -r "fuzz/corpus/$target" "$scratch/$target"
  options=(-max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=10
           -print_final_stats=1 -artifact_prefix="$out/artifacts/$target-")
  [ -f "fuzz/$target.dict" ] && options+=(-dict="fuzz/$target.dict")
  "$out/$target" "${options[@]}" "$scratch/$target" >"$out/$target.log" 2>&1 &
  pid[$target]=$!
done

failed=0
passed=0
for target in "${targets[@]}"; do
  if wait "${pid[$target]}"; then
    passed=$((passed + 1))
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$target.log")"
    echo "fuzz: $target: ${runs:-?} runs in ${seconds} s, no failure"
  else
    failed=$((failed + 1))
    echo "fuzz: $target FAILED (log: $out/$target.log)"
    grep -E 'property failed|ERROR:|SUMMARY:|Test unit written' "$out/$target.log" ||
      tail -n 20 "$out/$target.log"
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
