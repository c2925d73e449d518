#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh <folder> [cmake options...]
#
# What is built once per machine is kept outside the clone, in QUOREL_CACHE_DIR (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/quorel), so a fresh clone reuses it: the whisper.cpp libraries
# (cmake/QuorelWhisper.cmake) and, when ccache is installed, the compiler cache (ccache/ there).
# Paths inside the clone are hashed relative to it, so clones in other folders hit the same
# entries.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
folder="$1"; shift
export QUOREL_CACHE_DIR="${QUOREL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quorel}"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  # The settings travel in the launcher, so a later `ninja -C <folder>` uses the same cache.
  # The sloppiness lets the precompiled headers be cached (they are always included with -include).
  ccache_env="env;CCACHE_DIR=$QUOREL_CACHE_DIR/ccache;CCACHE_BASEDIR=$here;CCACHE_NOHASHDIR=true"
  ccache_env+=";CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
  ccache_env+=";ccache"
  launcher=("-DCMAKE_C_COMPILER_LAUNCHER=$ccache_env" "-DCMAKE_CXX_COMPILER_LAUNCHER=$ccache_env")
fi

cmake -S "$here" -B "$folder" -G Ninja "${launcher[@]}" "$@" >/dev/null
cmake --build "$folder" -j "$(nproc)"
