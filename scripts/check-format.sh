#!/usr/bin/env bash
# Fails when a tracked C++ file differs from its clang-format form (the repository's
# .clang-format); lists the files that do.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

report=$(git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror 2>&1) || true
if [ -n "$report" ]; then
  sed -nE 's/^([^:]+):[0-9]+:[0-9]+: error:.*/\1/p' <<<"$report" | sort -u
  echo "These files are not clang-format clean: run clang-format -i on them" >&2
  exit 1
fi
echo "Every C++ file is clang-format clean."
