#!/usr/bin/env bash
# The package as a Grafana user gets it, read from the zip itself (make package):
# dist/zavorva-dsapp-datasource-<version>.zip and its .sha256.
#  - the sum file checks out; the zip has one top folder, zavorva-dsapp-datasource/;
#  - it holds plugin.json (the repository's), module.js with module.js.map beside it, img/ with
#    the logos and the screenshots (PNG) plugin.json names, README.md, CHANGELOG.md, LICENSE and
#    one executable per architecture, named as plugin.json's "executable" asks, with their run bits;
#  - what Grafana's catalog checks of the rest: the README has no relative links and no HTML
#    comments, and the frontend's package.json has plugin.json's version;
#  - each executable is for its machine, needs no shared library (no interpreter, no dynamic
#    section), is stripped, points to its debug file and is at most 24 MiB;
#  - LICENSE is Apache-2.0 followed by the notices of the libraries linked in.
set -uo pipefail
SRC=${ZO_SOURCE_DIR:?}
DIST=$(dirname "${ZO_DIST_DIR:?}")
version=$(sed -nE 's/^ *"version": *"([^"]+)".*/\1/p' "$SRC/pkg/plugin.json")
zip=$DIST/zavorva-dsapp-datasource-$version.zip
top=zavorva-dsapp-datasource
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[[ -f "$zip" && -f "$zip.sha256" ]] || { echo "FAIL: $zip or its .sha256 is missing (make package)"; exit 1; }
(cd "$DIST" && sha256sum --quiet -c "$(basename "$zip").sha256") || fail "the .sha256 file does not check out"

# zipinfo: one line per entry, "<mode> ... <name>".
listing=$(zipinfo "$zip" | grep -E '^[-dl][rwx-]{9}')
names=$(awk '{ print $NF }' <<<"$listing")
if grep -qv "^$top/" <<<"$names"; then
  fail "entries outside $top/: $(grep -v "^$top/" <<<"$names" | head -3 | tr '\n' ' ')"
fi
mode_of() { awk -v n="$1" '$NF == n { print $1 }' <<<"$listing"; }

exe_base=$(sed -nE 's/^ *"executable": *"([^"]+)".*/\1/p' "$SRC/pkg/plugin.json")
logos=$(sed -nE 's/^ *"(small|large)": *"([^"]+)".*/\2/p' "$SRC/pkg/plugin.json" | sort -u)
screenshots=$(sed -nE 's/.*"path": *"([^"]+)".*/\1/p' "$SRC/pkg/plugin.json")
[[ -n "$screenshots" ]] || fail "plugin.json names no screenshots"
for f in plugin.json module.js module.js.map README.md CHANGELOG.md LICENSE $logos $screenshots; do
  mode=$(mode_of "$top/$f")
  [[ -n "$mode" ]] || { fail "$top/$f is missing"; continue; }
  [[ "$mode" == -rw-r--r-- ]] || fail "$top/$f has mode $mode, not -rw-r--r--"
done

work=$(mktemp -d /tmp/zo-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work" || fail "unzip failed"
cmp -s "$work/$top/plugin.json" "$SRC/pkg/plugin.json" || fail "plugin.json differs from pkg/plugin.json"

for f in $screenshots; do
  [[ "$(head -c 8 "$work/$top/$f" 2>/dev/null | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a ]] ||
    fail "$f is no PNG image"
done
if [[ -f "$work/$top/module.js" ]]; then
  tail -c 200 "$work/$top/module.js" | grep -q 'sourceMappingURL=module.js.map' ||
    fail "module.js does not point to module.js.map"
fi
pkg_version=$(sed -nE 's/^ *"version": *"([^"]+)".*/\1/p' "$SRC/frontend/package.json" | head -1)
[[ "$pkg_version" == "$version" ]] || fail "frontend/package.json has version $pkg_version, plugin.json $version"

# The README as the catalog reads it: every link absolute (or none), no HTML comments. Fenced code
# is no Markdown; inline links, images, reference definitions and HTML href/src attributes are.
readme=$work/$top/README.md
if [[ -f "$readme" ]]; then
  prose=$(awk '/^ *```/ { code = !code; next } !code' "$readme")
  targets=$({
    grep -oE '\]\([^)]*\)' <<<"$prose" | sed -E 's/^\]\(//; s/\)$//'
    grep -oE '^ {0,3}\[[^]]+\]: *[^ ]+' <<<"$prose" | sed -E 's/^ *\[[^]]+\]: *//'
    grep -oiE '(href|src) *= *"[^"]*"' <<<"$prose" | sed -E 's/^[^"]*"//; s/"$//'
  })
  relative=$(grep -vE '^<?(https?://|mailto:)' <<<"$targets" | grep -v '^$')
  [[ -z "$relative" ]] || fail "README.md has relative links: $(head -3 <<<"$relative" | tr '\n' ' ')"
  grep -q '<!--' "$readme" && fail "README.md has an HTML comment"
fi

for arch_machine in amd64:X86-64 arm64:AArch64; do
  arch=${arch_machine%%:*}
  machine=${arch_machine#*:}
  name=${exe_base}_linux_$arch
  exe=$work/$top/$name
  mode=$(mode_of "$top/$name")
  [[ "$mode" == -rwxr-xr-x ]] || fail "$top/$name has mode '${mode:-missing}', not -rwxr-xr-x"
  [[ -f "$exe" ]] || continue
  [[ -x "$exe" ]] || fail "$name lost its run bits when unzipped"
  headers=$(LC_ALL=C readelf -hlSW "$exe" 2>&1)
  grep -q "Machine:.*$machine" <<<"$headers" || fail "$name is not for $machine"
  grep -q "Type: *EXEC" <<<"$headers" || fail "$name is not an executable"
  grep -q "INTERP" <<<"$headers" && fail "$name asks for a program interpreter (dynamic loader)"
  grep -qE "\.dynamic|DYNAMIC" <<<"$headers" && fail "$name has a dynamic section"
  grep -qE "\.symtab|\.debug_" <<<"$headers" && fail "$name is not stripped"
  grep -q "\.gnu_debuglink" <<<"$headers" || fail "$name has no link to its debug file"
  size=$(stat -c %s "$exe")
  ((size <= 24 * 1024 * 1024)) || fail "$name is $size bytes, more than 24 MiB"
  echo "$name: $size bytes"
done

license=$work/$top/LICENSE
if [[ -f "$license" ]]; then
  head -c 200 "$license" | grep -q "Apache License" || fail "LICENSE does not start with the Apache License"
  for lib in "Apache License" "GNU C Library" "Lesser General Public License" curl OpenSSL \
             zlib "LZ4" c-ares RE2 abseil protobuf "gRPC" simdjson "GCC Runtime Library Exception"; do
    grep -qi -- "$lib" "$license" || fail "LICENSE has no notice mentioning $lib"
  done
fi

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "package: $(basename "$zip") checked"
