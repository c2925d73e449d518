#!/usr/bin/env bash
# Builds and runs the benchmarks. The ffmpeg and curl command-line tools are installed here only:
# they are the references the encoder and upload benchmarks compare against, not dependencies.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
if ! command -v ffmpeg >/dev/null || ! command -v curl >/dev/null; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends ffmpeg curl
fi
"$here/scripts/build.sh" "$here/build/bench" -DCMAKE_BUILD_TYPE=Release -DQUOREL_FUZZ=OFF
"$here/build/bench/bench/quorel_bench_ring" "$@"
"$here/build/bench/bench/quorel_bench_archive_synth" "$@"
"$here/build/bench/bench/quorel_bench_upload" "$@"
