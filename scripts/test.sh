#!/usr/bin/env bash
# Installs what is missing, checks the formatting and the include order, then builds and runs
# every test twice: once in a plain build and once under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
jobs=${VELMORA_JOBS:-$(nproc)}

# Every C++ file clang-format clean, every include pointing down the layer order.
bash "$root/scripts/check-format.sh"
bash "$root/scripts/check-includes.sh"

bash "$root/scripts/build.sh" build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$root/build-test" && ctest --output-on-failure -j "$jobs")

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
bash "$root/scripts/build.sh" build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_BUILD_BENCHMARKS=OFF
(cd "$root/build-sanitize" && ctest --output-on-failure -j "$jobs")

# Every parser that takes outside bytes, fuzzed briefly.
bash "$root/scripts/fuzz.sh"
