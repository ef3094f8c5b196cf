#!/usr/bin/env bash
# Starts the plug-in from the dist folder under the test host (which plays Grafana) and shows a
# health check and a few resource calls. Run through `make demo` (which builds the folder first).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build/release}
DIST=${DIST:-dist/zavorva-dsapp-datasource}
EXE="$DIST/gpx_zavorva_dsapp_datasource_linux_amd64"
TESTHOST="$BUILD/testing/testhost/testhost"

[[ -x "$EXE" ]] || { echo "demo: $EXE is missing; run 'make dist' first" >&2; exit 1; }
[[ -x "$TESTHOST" ]] || { echo "demo: $TESTHOST is missing; run 'make build' first" >&2; exit 1; }

echo "== plug-in folder"
ls -l "$DIST"
echo
echo "== started by hand (no host): a notice and exit status 1"
set +e
"$EXE"
echo "exit status: $?"
set -e
echo
echo "== one session under the test host"
"$TESTHOST" --log yes --url http://127.0.0.1:9 --json '{"timeInterval":"1m"}' \
  --secret accessKeyId=demo-id --secret accessKeySecret=demo-secret \
  "$EXE" \
  health \
  checkhealth \
  resource GET nowhere '' \
  resource POST validate '{"url":"http://127.0.0.1:9"}' \
  resource GET projects ''
