#!/usr/bin/env bash
# Runs the whole test suite: installs what is missing, builds a normal and a sanitizer
# (AddressSanitizer + UndefinedBehaviorSanitizer) configuration, and runs ctest on both inside
# a private environment (own data, config and runtime folders, and a private sound server with
# virtual devices, see audio_sandbox.sh), which is removed afterwards; the tests that hold for
# either sound server run a second time on a private PulseAudio. Warnings are errors, and the
# layer check (tools/layer_check) runs as one of the tests.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
# Most tests wait on processes, servers, sockets and the clock rather than compute (at one test per
# core the run kept the cores a third busy), so ctest runs twice as many at once as there are
# cores. Live recordings that must not lose a cycle of the sound server still run alone (SERIAL in
# tests/CMakeLists.txt).
test_jobs=$((jobs * 2))
# What is built once per machine (the compiler cache, the whisper.cpp libraries) stays in the user's
# cache folder, outside the sandbox below, so the next run, in this clone or another, reuses it.
export QUOREL_CACHE_DIR="${QUOREL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quorel}"

# Each phase's wall-clock time, printed at the end.
phases=()
phase_started=$SECONDS
phase_done() {
  phases+=("$(printf '%-44s %5d s' "$1" $((SECONDS - phase_started)))")
  phase_started=$SECONDS
}

"$here/scripts/install-deps.sh"
phase_done "install"
ccache_dir="$QUOREL_CACHE_DIR/ccache"
if command -v ccache >/dev/null 2>&1; then CCACHE_DIR="$ccache_dir" ccache --zero-stats >/dev/null; fi

# Nothing a test does may touch the real home folder.
sandbox="$(mktemp -d /tmp/quorel-tests.XXXXXX)"
audio="$sandbox/audio"
keyring="$sandbox/keyring"
cleanup() {
  "$here/scripts/audio_sandbox.sh" stop "$audio" || true
  "$here/scripts/keyring_sandbox.sh" stop "$keyring" || true
  rm -rf "$sandbox"
}
trap cleanup EXIT
mkdir -p -m 700 "$sandbox/runtime"
export HOME="$sandbox/home" XDG_DATA_HOME="$sandbox/data" XDG_CONFIG_HOME="$sandbox/config" \
       XDG_STATE_HOME="$sandbox/state" XDG_CACHE_HOME="$sandbox/cache" XDG_RUNTIME_DIR="$sandbox/runtime"
mkdir -p "$HOME"

# Each ctest run gets a freshly started sound server (no devices left over from the previous run).
# Tests that need it fail, rather than skip, when it is missing: QUOREL_TEST_SOUND_SERVER=required.
eval "$("$here/scripts/audio_sandbox.sh" env "$audio")"
export QUOREL_TEST_SOUND_SERVER=required
# The archive page tests play recordings in headless Chromium (installed above); they fail, rather
# than skip, without it: QUOREL_TEST_BROWSER=required.
export QUOREL_TEST_BROWSER=required
# Likewise a fresh private keyring (keyring_sandbox.sh): its bus is every test's session bus, so
# no test reaches the user's own keyring; keyring tests fail without it: QUOREL_TEST_KEYRING=required.
eval "$("$here/scripts/keyring_sandbox.sh" env "$keyring")"
export QUOREL_TEST_KEYRING=required
# The global shortcut tests start X servers of their own (Xvfb, installed above) and type keys with
# xdotool; they fail, rather than skip, without them: QUOREL_TEST_DISPLAY=required.
export QUOREL_TEST_DISPLAY=required
# The speech recognisers' tests speak their commands with espeak-ng (installed above); they fail,
# rather than skip, without it: QUOREL_TEST_SPEECH=required.
export QUOREL_TEST_SPEECH=required
with_test_services() {
  "$here/scripts/audio_sandbox.sh" start "$audio" || return 1
  if ! "$here/scripts/keyring_sandbox.sh" start "$keyring"; then
    "$here/scripts/audio_sandbox.sh" stop "$audio" || true
    return 1
  fi
  local result=0
  "$@" || result=1
  "$here/scripts/keyring_sandbox.sh" stop "$keyring" || true
  "$here/scripts/audio_sandbox.sh" stop "$audio" || true
  return "$result"
}

status=0
# What failed, phase by phase, repeated at the very end: a CI log shows only its last lines.
failures=()
# ctest in a build folder, with the names of the tests that failed kept for the summary.
run_ctest() {
  local phase="$1" dir="$2"
  shift 2
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
  if ! with_test_services ctest --test-dir "$dir" "$@"; then
    failures+=("$phase:")
    if [ -s "$dir/Testing/Temporary/LastTestsFailed.log" ]; then
      while IFS= read -r line; do failures+=("  ${line#*:}"); done <"$dir/Testing/Temporary/LastTestsFailed.log"
    else
      failures+=("  (no test failed: the run itself did not complete)")
    fi
    return 1
  fi
}
echo "== formatting"
"$here/scripts/check-format.sh" || { status=1; failures+=("formatting check"); }
phase_done "formatting check"

# The product's code as ./scripts/run.sh and the package build it (Release: -O3, no debug
# information), with warnings as errors, so a warning that only -O3's inlining brings up fails
# here; the test programs themselves compile at -O0 (tests/CMakeLists.txt).
echo "== build (release optimisation)"
"$here/scripts/build.sh" "$here/build/tests" -DCMAKE_BUILD_TYPE=Release \
  -DQUOREL_WERROR=ON -DQUOREL_BENCHMARKS=OFF
phase_done "build (release optimisation)"
echo "== tests"
run_ctest "tests" "$here/build/tests" -j "$test_jobs" --output-on-failure --timeout 600 || status=1
phase_done "tests"
# The tests that hold for either sound server (label both-sound-servers: the PulseAudio layer, meeting
# detection, the diagnostics, the voice input and the end-to-end recordings) once more on a private
# PulseAudio daemon with the same devices; PipeWire clients find no server there.
echo "== sound tests on PulseAudio"
CI_AUDIO_BACKEND=pulseaudio QUOREL_TEST_SOUND_BACKEND=pulseaudio \
  run_ctest "sound tests on PulseAudio" "$here/build/tests" -L both-sound-servers -j "$test_jobs" \
  --output-on-failure --timeout 600 || status=1
phase_done "sound tests on PulseAudio"

echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer)"
"$here/scripts/build.sh" "$here/build/asan" -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" -DQUOREL_SANITIZE=ON \
  -DQUOREL_WERROR=ON -DQUOREL_BENCHMARKS=OFF -DQUOREL_FUZZ=OFF
phase_done "build (sanitizers)"
echo "== tests under sanitizers"
# System libraries' own leaks (fontconfig, D-Bus under Qt) are listed in tests/lsan_suppressions.txt.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS="suppressions=$here/tests/lsan_suppressions.txt" \
  run_ctest "tests under sanitizers" "$here/build/asan" -j "$test_jobs" --output-on-failure --timeout 900 || status=1
phase_done "tests under sanitizers"

echo "== times"
printf '%s\n' "${phases[@]}"
if command -v ccache >/dev/null 2>&1; then
  echo "== compiler cache ($ccache_dir)"
  CCACHE_DIR="$ccache_dir" ccache --show-stats | grep -E '^(Cacheable calls|  Hits|  Misses|  Cache size)' || true
fi
if [ "$status" -eq 0 ]; then
  echo "== all tests passed"
else
  echo "== some tests FAILED"
  printf '%s\n' "${failures[@]}"
fi
exit "$status"
