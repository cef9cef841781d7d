#!/usr/bin/env bash
# Configures and builds one tree: build.sh DIR [extra cmake arguments]. VELMORA_JOBS sets the
# number of parallel jobs (default: every core); ccache is used where it is installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$root/$dir" "${launcher[@]}" "$@" >/dev/null
cmake --build "$root/$dir" -j "${VELMORA_JOBS:-$(nproc)}"
