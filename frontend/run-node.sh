#!/usr/bin/env bash
# Runs one of the frontend's Node scripts (TypeScript, through vite-node) with the frontend's own
# modules and Grafana's packages, installing the pinned npm packages first if needed.
#   frontend/run-node.sh bench/logs.bench.ts     the shaping benchmark (make bench)
#   frontend/run-node.sh node/logs-view.ts       frames as Grafana's logs view shows them (make demo)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bash "$here/install-deps.sh" >&2
cd "$here"
# @grafana/data is loaded through Vite, not Node: its ES modules import CommonJS packages by name.
exec npx --no-install vite-node --options.deps.inline=@grafana/data "$@"
