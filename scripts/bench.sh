#!/usr/bin/env bash
# Builds and runs the benchmarks. The ffmpeg, curl and time command-line tools are installed here
# only: they are the references the benchmarks compare against, not dependencies. The live-capture
# benchmark records from a private sound server (scripts/audio_sandbox.sh) started here.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
if ! command -v ffmpeg >/dev/null || ! command -v curl >/dev/null || [ ! -x /usr/bin/time ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends ffmpeg curl time
fi
"$here/scripts/build.sh" "$here/build/bench" -DCMAKE_BUILD_TYPE=Release -DQUOREL_TESTS=OFF -DQUOREL_FUZZ=OFF
"$here/build/bench/bench/quorel_bench_ring" "$@"
"$here/build/bench/bench/quorel_bench_archive_synth" "$@"
"$here/build/bench/bench/quorel_bench_segment_journal" "$@"
# The worker's and curl's repetitions in random order, so that a busy moment of the machine does
# not fall on one side only.
"$here/build/bench/bench/quorel_bench_upload" --benchmark_enable_random_interleaving=true "$@"
"$here/build/bench/bench/quorel_bench_whisper" "$@"

# Live capture: own data, runtime and sound-server folders, removed afterwards.
sandbox="$(mktemp -d /tmp/quorel-bench.XXXXXX)"
audio="$sandbox/audio"
trap '"$here/scripts/audio_sandbox.sh" stop "$audio" || true; rm -rf "$sandbox"' EXIT
mkdir -p -m 700 "$sandbox/runtime"
export XDG_DATA_HOME="$sandbox/data" XDG_CONFIG_HOME="$sandbox/config" XDG_STATE_HOME="$sandbox/state" \
       XDG_CACHE_HOME="$sandbox/cache" XDG_RUNTIME_DIR="$sandbox/runtime"
"$here/scripts/audio_sandbox.sh" start "$audio"
eval "$("$here/scripts/audio_sandbox.sh" env "$audio")"
"$here/build/bench/bench/quorel_bench_live_capture" "$@"
"$here/build/bench/bench/quorel_bench_voice_listen" "$@"
"$here/build/bench/bench/quorel_bench_tray_idle" "$@"
# The live recording once more on a private PulseAudio daemon, beside parec doing the same work.
"$here/scripts/audio_sandbox.sh" stop "$audio"
CI_AUDIO_BACKEND=pulseaudio "$here/scripts/audio_sandbox.sh" start "$audio"
eval "$(CI_AUDIO_BACKEND=pulseaudio "$here/scripts/audio_sandbox.sh" env "$audio")"
"$here/build/bench/bench/quorel_bench_live_capture" "$@"
