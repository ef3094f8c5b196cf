#!/usr/bin/env bash
# Packs the plug-in folder as Grafana users install it: dist/zavorva-dsapp-datasource-<version>.zip
# (one top folder, zavorva-dsapp-datasource/, run bits kept) and its SHA-256 sum beside it, in
# the form `sha256sum -c` reads.
#
#   scripts/package.sh <version>      (run through `make package`, after `make dist`)
set -euo pipefail
cd "$(dirname "$0")/../dist"
VERSION=${1:?usage: $0 <version>}
NAME=zavorva-dsapp-datasource
ZIP=$NAME-$VERSION.zip

for f in plugin.json module.js module.js.map img README.md CHANGELOG.md LICENSE \
         gpx_zavorva_dsapp_datasource_linux_amd64 gpx_zavorva_dsapp_datasource_linux_arm64; do
  [[ -e "$NAME/$f" ]] || { echo "package: $NAME/$f is missing (make dist)" >&2; exit 1; }
done
rm -f "$ZIP" "$ZIP.sha256"
# -X: no extra owner fields; the Unix mode of each entry is kept (the executables' run bits).
zip -q -r -X "$ZIP" "$NAME"
sha256sum "$ZIP" >"$ZIP.sha256"
echo "package: dist/$ZIP ($(du -h "$ZIP" | cut -f1)), dist/$ZIP.sha256"
