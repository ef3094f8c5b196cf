#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing the plug-in.
# Safe to run again: it installs only missing packages.
#
#   scripts/install-deps.sh          everything `make test` and `make dist` need, the arm64
#                                    cross build included
#   scripts/install-deps.sh demo     only what `make demo` needs (the amd64 plug-in folder,
#                                    the demo program and the frontend)
#
# The self-contained executables link libcurl and simdjson built from Debian's source packages
# (scripts/build-deps.sh), so a deb-src entry is added for the suites the machine already uses.
set -euo pipefail
MODE=${1:-all}

# The demo: the static amd64 plug-in executable, the frontend, and the demo program with the
# mock service in the release build (whose configuration wants the test libraries).
PACKAGES=(
  build-essential cmake ninja-build pkgconf dpkg-dev ccache
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libcurl4-openssl-dev libssl-dev liblz4-dev libsimdjson-dev libcpp-httplib-dev
  libc-ares-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nodejs npm
)
# The whole suite: tests, benchmarks, sanitizers, fuzzing, the browser tests, the arm64 cross
# build run under user-mode emulation, and the package.
if [[ "$MODE" != demo ]]; then
  PACKAGES+=(
    lz4
    clang-14 libclang-rt-14-dev
    tzdata
    chromium
    g++-aarch64-linux-gnu qemu-user-static zip unzip
    libgrpc++-dev:arm64 libprotobuf-dev:arm64 libssl-dev:arm64 liblz4-dev:arm64
    zlib1g-dev:arm64 libc-ares-dev:arm64
  )
fi

SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO=sudo

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

need_update=0
# A deb-src twin of every deb entry, in a file of its own (the machine's own lists stay as
# they are; an entry of both types keeps the binary lists when apt updates).
src_list=/etc/apt/sources.list.d/zavorva-deb-src.sources
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  entries=$(
    for f in /etc/apt/sources.list.d/*.sources; do
      [[ -f "$f" ]] || continue
      # deb822 stanzas of type deb whose URIs look like a Debian mirror
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /(^|\n)Types:[^\n]*deb/ && /URIs:[^\n]*debian/ {
             sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f"
    done
    if [[ -f /etc/apt/sources.list ]]; then
      awk '$1 == "deb" && /debian/ {
             $1 = ""; sub(/^ /, "");
             opts = ""; if ($1 ~ /^\[/) { opts = $1; $1 = ""; sub(/^ /, "") }
             uri = $1; suite = $2; $1 = ""; $2 = ""; sub(/^  /, "");
             printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n\n", uri, suite, $0 }' \
        /etc/apt/sources.list
    fi)
  if [[ -n "$entries" ]]; then
    echo "adding deb-src entries: $src_list"
    printf '%s\n' "$entries" | $SUDO tee "$src_list" >/dev/null
    need_update=1
  else
    echo "warning: no Debian entry found to add a deb-src twin of" >&2
  fi
fi

if [[ "$MODE" != demo ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "adding the arm64 architecture"
  $SUDO dpkg --add-architecture arm64
  need_update=1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done

# Node and npm may come from elsewhere than Debian (the machine image ships them).
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]+"${missing[@]}"}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})) || ((need_update)); then
  $SUDO apt-get update -qq
fi
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Arrow reader check (testing/arrow-check) decodes frames with the npm apache-arrow package.
arrow_check_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/testing/arrow-check"
if [[ "$MODE" != demo && -f "$arrow_check_dir/package-lock.json" && ! -d "$arrow_check_dir/node_modules" ]]; then
  (cd "$arrow_check_dir" && npm ci --no-audit --no-fund)
fi
