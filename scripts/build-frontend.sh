#!/usr/bin/env bash
# Builds the plug-in's frontend into a plug-in folder.
#   scripts/build-frontend.sh <dist folder>
# Writes <dist>/module.js (the AMD bundle Grafana loads), module.js.map beside it, and <dist>/img/:
# the logo and the editors' screenshots that plugin.json names.
# Installs the pinned npm packages first when frontend/node_modules is missing.
set -euo pipefail

if [[ $# -ne 1 || -z "$1" ]]; then
  echo "usage: $0 <dist folder>" >&2
  exit 2
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
frontend="$root/frontend"
mkdir -p "$1"
dist="$(cd "$1" && pwd)"

bash "$frontend/install-deps.sh"

cd "$frontend"
ORVA_DIST_DIR="$dist" npx --no-install vite build --logLevel warn
mkdir -p "$dist/img"
cp src/img/logo.svg src/img/screenshot-*.png "$dist/img/"
echo "frontend written to $dist"
