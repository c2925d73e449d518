#!/usr/bin/env bash
# Installs what is missing, builds the programs (quorel and quorel-archive-server; no tests or
# benchmarks) and starts Quorel. Arguments are passed to quorel.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build/release" -DCMAKE_BUILD_TYPE=Release \
  -DQUOREL_TESTS=OFF -DQUOREL_BENCHMARKS=OFF -DQUOREL_FUZZ=OFF
exec "$here/build/release/src/app/quorel" "$@"
