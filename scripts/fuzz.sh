#!/usr/bin/env bash
# Runs the libFuzzer targets in fuzz/ for a while each: scripts/fuzz.sh [SECONDS] [TARGET...]
# SECONDS defaults to 60; the targets (the <thing> of fuzz/<thing>_fuzzer.cpp) default to all of
# them, run one after another. Each starts from its seeds in fuzz/corpus/<thing>/ and what earlier
# runs found, with fuzz/<thing>.dict when there is one. The fuzzers are built first, in the clang
# configuration of the tree (QUOREL_FUZZERS_ONLY, see fuzz/CMakeLists.txt), in $QUOREL_FUZZ_BUILD
# (default build/fuzz). New inputs go to <build>/fuzz/corpus/<thing>/, crashing inputs to
# <build>/fuzz/artifacts/<thing>/; a crash ends that target's run. For each target it prints the
# executions, the corpus size and the crashes; it exits non-zero when any target crashed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUOREL_FUZZ_BUILD:-$here/build/fuzz}"

seconds=60
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  seconds="$1"; shift
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$here"/fuzz/*_fuzzer.cpp; do
    name="$(basename "$source")"
    targets+=("${name%_fuzzer.cpp}")
  done
fi
for target in "${targets[@]}"; do
  if [ ! -f "$here/fuzz/${target}_fuzzer.cpp" ]; then
    echo "fuzz.sh: no fuzzer named '$target' (fuzz/${target}_fuzzer.cpp)" >&2
    exit 2
  fi
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  clang="$(command -v clang-14 || command -v clang)"
  clangxx="$(command -v clang++-14 || command -v clang++)"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DQUOREL_FUZZERS_ONLY=ON \
    -DCMAKE_C_COMPILER="$clang" -DCMAKE_CXX_COMPILER="$clangxx" >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/%/_fuzz}"

# The largest input each target is given (the voice text operations are quadratic in length).
max_len() {
  case "$1" in
    voice_text) echo 1024 ;;
    *) echo 8192 ;;
  esac
}

crashed=0
summary=()
for target in "${targets[@]}"; do
  fuzzer="$build/fuzz/${target}_fuzz"
  corpus="$build/fuzz/corpus/$target"
  artifacts="$build/fuzz/artifacts/$target"
  log="$build/fuzz/$target.log"
  mkdir -p "$corpus" "$artifacts"
  dictionary=()
  if [ -f "$here/fuzz/$target.dict" ]; then dictionary=("-dict=$here/fuzz/$target.dict"); fi
  echo "== $target: ${seconds} s (log: $log)"
  started=$(date +%s)
  result=0
  ASAN_OPTIONS=detect_leaks=1 "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -max_len="$(max_len "$target")" -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "${dictionary[@]}" "$corpus" "$here/fuzz/corpus/$target" >"$log" 2>&1 || result=$?
  elapsed=$(( $(date +%s) - started ))
  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  size="$(find "$corpus" "$here/fuzz/corpus/$target" -type f | wc -l)"
  crashes="$(find "$artifacts" -type f -newermt "@$started" | wc -l)"
  if [ "$result" -ne 0 ] && [ "$crashes" -eq 0 ]; then crashes="1 (exit $result, see the log)"; fi
  if [ "$result" -ne 0 ]; then crashed=1; fi
  line="$target: ${elapsed} s, executions ${executions:-unknown}, corpus $size inputs, crashes $crashes"
  echo "$line"
  find "$artifacts" -type f -newermt "@$started" -printf '   %p\n'
  summary+=("$line")
done

echo "== summary"
printf '%s\n' "${summary[@]}"
exit "$crashed"
