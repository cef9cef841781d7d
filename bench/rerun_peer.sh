#!/usr/bin/env bash
# Installs the numpy peer's Debian packages when missing, then runs the rerun and first
# portfolio answer through the real server beside the peer: rerun_peer.sh [BUILD_DIR].
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
missing=()
for package in python3 python3-numpy python3-pandas; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
cmake --build "$build" --target rerun_peer_bench app -j "${VELMORA_JOBS:-$(nproc)}"
cd "$(mktemp -d)"
"$build/bench/rerun_peer_bench" "${@:2}"
