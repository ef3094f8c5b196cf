#!/usr/bin/env bash
# Runs one group of the frontend's tests, installing the pinned npm packages first if needed.
#   frontend/run-tests.sh typecheck|unit|bundle|browser
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bash "$here/install-deps.sh"
cd "$here"

case "${1:-}" in
  typecheck) exec npx --no-install tsc --noEmit -p . ;;
  unit) exec npx --no-install vitest run ;;
  bundle) exec npx --no-install vitest run --config vitest.node.config.ts test/build ;;
  browser) exec npx --no-install vitest run --config vitest.node.config.ts test/browser ;;
  *)
    echo "usage: $0 typecheck|unit|bundle|browser" >&2
    exit 2
    ;;
esac
