#!/usr/bin/env bash
# The main demo: starts the mock Orva service with a sample project of web-shop access and
# application logs, starts the plug-in from the dist folder exactly as Grafana starts it, and
# runs a dashboard's worth of calls through it (health check, project and log-pool lists, a
# template variable, panel queries as a table, as wide time series and per category), printing
# each answer; then searches as Explore runs them, whose frames the frontend's own shaping code
# prints as Grafana's logs view shows them (frontend/node/logs-view.ts).
# Run through `make demo` (which builds everything and assembles the dist folder first).
#
#   DEMO_LOG=1 make demo    also prints the plug-in's own log lines
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build/release}
DIST=${DIST:-dist/zavorva-dsapp-datasource}
EXE="$DIST/gpx_zavorva_dsapp_datasource_linux_amd64"
DEMO="$BUILD/testing/demo/zo_demo"

[[ -x "$EXE" ]] || { echo "demo: $EXE is missing; run 'make dist' first" >&2; exit 1; }
[[ -x "$DEMO" ]] || { echo "demo: $DEMO is missing; run 'make build' first" >&2; exit 1; }

echo "== plug-in folder"
ls -l "$DIST"
echo
echo "== started by hand (no host): a notice and exit status 1"
set +e
"$EXE"
echo "exit status: $?"
set -e
echo

args=(--plugin "$EXE" --data testing/demo/sample_logs.json
      --logs-view "bash frontend/run-node.sh node/logs-view.ts")
[[ "${DEMO_LOG:-}" == 1 ]] && args+=(--show-log)
"$DEMO" "${args[@]}"
