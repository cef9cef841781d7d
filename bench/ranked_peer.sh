#!/usr/bin/env bash
# Installs the numpy peer's Debian packages when missing, then runs the ranked score run alone
# beside the peer: ranked_peer.sh [BUILD_DIR] [benchmark arguments].
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bash "$root/bench/peer_packages.sh"
cmake --build "$build" --target backtest_bench -j "${VELMORA_JOBS:-$(nproc)}"
cd "$(mktemp -d)"
"$build/bench/backtest_bench" --benchmark_filter=BM_RankedQuorlBesideNumpy "${@:2}"
