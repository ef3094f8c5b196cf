#!/usr/bin/env bash
# Runs every benchmark program of the release build, then the frontend's (frontend/bench/, under
# Node). Figures worth comparing are the ratios each program reports against its own baseline,
# measured in the same run (the machine is shared).
#
#   make bench                      all programs
#   BENCH=timecell make bench       only the programs whose name contains "timecell"
#   MIN_TIME=2 make bench           longer runs per case (seconds)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/release}
MIN_TIME=${MIN_TIME:-0.5}
for exe in "$BUILD"/bench/*_bench; do
  name=$(basename "$exe")
  [[ -z "${BENCH:-}" || "$name" == *"$BENCH"* ]] || continue
  if [[ "$name" == query_bench ]]; then
    # The shipped (self-contained) executable, then this build's dynamically linked one.
    echo "== $name (static: the dist folder's executable)"
    "$exe" --plugin "$PWD/dist/zavorva-dsapp-datasource/gpx_zavorva_dsapp_datasource_linux_amd64" \
      --benchmark_min_time="$MIN_TIME"
    echo "== $name (dynamic: $BUILD's executable)"
  else
    echo "== $name"
  fi
  "$exe" --benchmark_min_time="$MIN_TIME"
done
for script in frontend/bench/*.bench.ts; do
  name=frontend_$(basename "$script" .bench.ts)_bench
  [[ -z "${BENCH:-}" || "$name" == *"$BENCH"* ]] || continue
  echo "== $name"
  MIN_TIME="$MIN_TIME" bash frontend/run-node.sh "${script#frontend/}"
done
