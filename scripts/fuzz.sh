#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 20) from its
# seed corpus, printing the inputs it ran a second. A target that finds a failing input stops
# the run; the input is kept under build-fuzz/findings/. The targets work in a folder held in
# memory (/dev/shm) where there is one, so that the files they write cost no disk time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
bash "$root/scripts/install-deps.sh"

bash "$root/scripts/build.sh" build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_FUZZ=ON \
  -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCHMARKS=OFF
cmake --build "$root/build-fuzz" --target fuzz_targets -j "${VELMORA_JOBS:-$(nproc)}"

work=$(mktemp -d -p /dev/shm velmora-fuzz.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
findings="$root/build-fuzz/findings"
mkdir -p "$findings"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=0
passed=0
rates=()
for target in "$root"/build-fuzz/tests/fuzz/*_fuzz; do
  name=$(basename "$target")
  corpus="$work/$name"
  mkdir -p "$corpus"
  seeds="$root/tests/fuzz/corpus/${name%_fuzz}"
  [ -d "$seeds" ] && cp -r "$seeds/." "$corpus/"
  echo "== $name: ${seconds} s"
  if (cd "$work" && "$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
      -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/$name-" "$corpus" \
      >"$work/$name.log" 2>&1); then
    grep '^Done ' "$work/$name.log" || true
    rate=$(awk '/^stat::average_exec_per_sec:/ { print $2 }' "$work/$name.log")
    echo "$name: ${rate:-?} inputs a second"
    rates+=("$name ${rate:-?}")
    passed=$((passed + 1))
  else
    tail -n 60 "$work/$name.log"
    echo "$name found a failing input in $findings"
    failed=$((failed + 1))
  fi
done
if [ "${#rates[@]}" -gt 0 ]; then
  echo "inputs a second:"
  printf '  %s\n' "${rates[@]}"
fi
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
