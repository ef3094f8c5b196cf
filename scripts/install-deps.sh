#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing the plug-in.
# Safe to run again: it installs only missing packages.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkgconf
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libcurl4-openssl-dev libssl-dev liblz4-dev lz4 libsimdjson-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  tzdata
  nodejs npm
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node and npm may come from elsewhere than Debian (the machine image ships them).
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Arrow reader check (testing/arrow-check) decodes frames with the npm apache-arrow package.
arrow_check_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/testing/arrow-check"
if [[ -f "$arrow_check_dir/package-lock.json" && ! -d "$arrow_check_dir/node_modules" ]]; then
  (cd "$arrow_check_dir" && npm ci --no-audit --no-fund)
fi
