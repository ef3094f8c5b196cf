#!/usr/bin/env bash
# Installs the frontend's pinned npm packages (from frontend/package-lock.json)
# when they are missing or older than the lock file. Safe to run again.
set -euo pipefail

frontend="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$frontend"

stamp=node_modules/.package-lock.json
if [[ -d node_modules && -f "$stamp" && ! package-lock.json -nt "$stamp" ]]; then
  exit 0
fi

# Several build steps may ask at once (ctest runs tests in parallel): one installs, the others wait.
exec 9>"$frontend/.npm-install.lock"
flock 9
if [[ -d node_modules && -f "$stamp" && ! package-lock.json -nt "$stamp" ]]; then
  exit 0
fi
echo "installing the frontend's npm packages (npm ci)"
npm ci --no-audit --no-fund --loglevel=error
