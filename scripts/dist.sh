#!/usr/bin/env bash
# Assembles the plug-in folder Grafana loads, dist/zavorva-dsapp-datasource/, from the
# self-contained executables of the static build trees (build/static-<arch>, see `make dist`):
#
#   plugin.json  module.js  module.js.map  img/  README.md  CHANGELOG.md  LICENSE
#   gpx_zavorva_dsapp_datasource_linux_<arch>     stripped, one per architecture given
#
# and their debug information outside it, dist/debug/ (<executable>.debug, and
# .build-id/xx/yyyy.debug as gdb and other tools look it up by build id).
#
#   scripts/dist.sh <arch>...      e.g. scripts/dist.sh amd64 arm64
#
# LICENSE is the project's licence followed by the notices of every library linked into the
# executables (scripts/notices.sh reads them off the link maps).
set -euo pipefail
cd "$(dirname "$0")/.."
(($#)) || { echo "usage: $0 <arch>..." >&2; exit 2; }

DIST=${DIST:-dist/zavorva-dsapp-datasource}
DEBUG_DIR=${DEBUG_DIR:-dist/debug}
mkdir -p "$DIST/img" "$DEBUG_DIR"

# Executables of architectures not built this time would be stale: the folder holds only these.
rm -f "$DIST"/gpx_zavorva_dsapp_datasource_linux_*
maps=()
for arch in "$@"; do
  name=gpx_zavorva_dsapp_datasource_linux_$arch
  shipped=build/static-$arch/pkg/shipped/$name
  [[ -f "$shipped" && -f "$shipped.debug" ]] ||
    { echo "dist: $shipped is missing (make static-$arch builds it)" >&2; exit 1; }
  install -m 0755 "$shipped" "$DIST/$name"
  install -m 0644 "$shipped.debug" "$DEBUG_DIR/$name.debug"
  build_id=$(LC_ALL=C readelf -n "$shipped" | awk '/Build ID:/ { print $3; exit }')
  if [[ -n "$build_id" ]]; then
    mkdir -p "$DEBUG_DIR/.build-id/${build_id:0:2}"
    ln -sf "../../$name.debug" "$DEBUG_DIR/.build-id/${build_id:0:2}/${build_id:2}.debug"
  fi
  maps+=("build/static-$arch/pkg/$name.map")
done

install -m 0644 pkg/plugin.json "$DIST/plugin.json"
install -m 0644 README.md "$DIST/README.md"
install -m 0644 CHANGELOG.md "$DIST/CHANGELOG.md"
bash scripts/notices.sh "${maps[@]}" >"$DIST/LICENSE.tmp"
mv "$DIST/LICENSE.tmp" "$DIST/LICENSE"
bash scripts/build-frontend.sh "$DIST" >/dev/null
echo "plug-in folder: $DIST ($*); debug information: $DEBUG_DIR"
