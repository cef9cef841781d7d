#!/usr/bin/env bash
# Fails when a source file includes a header of a layer it does not build on:
#   check-includes.sh [ROOT]   (ROOT defaults to the repository root)
# Layers, lowest first: platform, math, profile, backtest, runtime, web/http, web/routes, apps;
# web/http builds on platform only, and so do the pipelines. tests/ and bench/ may include
# anything.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

declare -A allowed=(
  [platform]="platform"
  [math]="platform math"
  [profile]="platform math profile"
  [backtest]="platform math profile backtest"
  [runtime]="platform math profile backtest runtime"
  [web/http]="platform web/http"
  [web/routes]="platform math profile backtest runtime web/http web/routes"
  [pipelines]="platform pipelines"
  [apps]="platform math profile backtest runtime web/http web/routes pipelines apps"
)

# Sets `layer_of` to the layer of a path relative to the root: its first folder, or its first
# two under web/; empty for a name without a folder.
layerOf() {
  case $1 in
    web/*/*)
      local rest=${1#web/}
      layer_of="web/${rest%%/*}"
      ;;
    */*) layer_of=${1%%/*} ;;
    *) layer_of="" ;;
  esac
}

failures=0
for layer in "${!allowed[@]}"; do
  [ -d "$root/$layer" ] || continue
  while IFS=: read -r file line text; do
    target=${text#*\"}
    target=${target%%\"*}
    layerOf "$target"
    # A header named without a folder sits beside the file.
    [ -n "$layer_of" ] || continue
    if [[ " ${allowed[$layer]} " != *" $layer_of "* ]]; then
      echo "${file#"$root/"}:$line: includes \"$target\" from $layer_of, which $layer does not build on"
      failures=$((failures + 1))
    fi
  done < <(grep -rnE --include='*.cpp' --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' \
    "$root/$layer" || true)
done

if [ "$failures" -gt 0 ]; then
  echo "$failures include(s) point up the layer order" >&2
  exit 1
fi
echo "Includes follow the layer order."
