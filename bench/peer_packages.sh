#!/usr/bin/env bash
# Installs the Debian packages the numpy peers run on (Debian's python3 with numpy and pandas)
# when any is missing.
set -euo pipefail
missing=()
for package in python3 python3-numpy python3-pandas; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
