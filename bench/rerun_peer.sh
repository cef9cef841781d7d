#!/usr/bin/env bash
# Installs the numpy peer's Debian packages when missing, then runs the rerun and first
# portfolio answer through the real server beside the peer: rerun_peer.sh [BUILD_DIR].
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bash "$root/bench/peer_packages.sh"
cmake --build "$build" --target rerun_peer_bench app -j "${VELMORA_JOBS:-$(nproc)}"
cd "$(mktemp -d)"
"$build/bench/rerun_peer_bench" "${@:2}"
