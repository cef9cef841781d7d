#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test the workstation.
set -euo pipefail

packages=(
  cmake g++ make pkg-config clang-format clang libclang-rt-dev
  libsqlite3-dev zlib1g-dev libcurl4-openssl-dev
  nlohmann-json3-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  librestinio-dev libasio-dev libfmt-dev libhttp-parser-dev
  unzip ccache
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
