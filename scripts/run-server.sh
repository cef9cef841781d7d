#!/usr/bin/env bash
# Installs what is missing, builds the server and runs it in the repository root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" build -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCHMARKS=OFF
cd "$root"
exec "$root/build/apps/app_desktop/app" "$@"
