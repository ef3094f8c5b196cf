#!/usr/bin/env bash
# Writes the plug-in's LICENSE to stdout: the project's own licence (LICENSE, Apache-2.0), then
# the copyright and licence notices of every library linked into the self-contained executables.
#
#   scripts/notices.sh <link map>...
#
# The libraries are read off the linker's maps (every archive a member was taken from), so a
# library added to the link brings its notice along. Debian's archives name their package
# (dpkg -S), whose /usr/share/doc/<package>/copyright holds the notices; the two libraries built
# from Debian's sources (scripts/build-deps.sh) keep that file from their source package beside
# them. An archive of unknown origin fails the run: shipping it without its notice is not allowed.
set -euo pipefail
cd "$(dirname "$0")/.."
(($#)) || { echo "usage: $0 <link map>..." >&2; exit 2; }

archives=$(for map in "$@"; do
  [[ -f "$map" ]] || { echo "notices: no link map $map" >&2; exit 1; }
  # "path/libx.a(member.o)" at the start of a line, in the archive members section and the
  # memory map alike.
  grep -oE '^ *[^ (]+\.a\(' "$map" | sed -E 's/^ *//; s/\($//'
done | sort -u)

declare -A seen=()  # source package or notice file -> 1
sections=()
add() {  # add <title> <copyright file>
  local title=$1 file=$2
  [[ -n "${seen[$file]:-}" ]] && return
  seen[$file]=1
  [[ -f "$file" ]] || { echo "notices: $file is missing (for $title)" >&2; exit 1; }
  sections+=("$title|$file")
}

for a in $archives; do
  case "$(basename "$a")" in libzo_*.a) continue ;; esac  # the project's own code
  real=$(realpath -m "$a")
  case "$real" in
    */build/deps/*/lib/libcurl.a) add "libcurl (built from Debian's source package curl)" \
                                      "$(dirname "$real")/../share/curl/copyright"; continue ;;
    */build/deps/*/lib/libsimdjson.a) add "simdjson (built from Debian's source package simdjson)" \
                                          "$(dirname "$real")/../share/simdjson/copyright"; continue ;;
  esac
  pkg=$(dpkg -S "$real" 2>/dev/null | head -1 | cut -d: -f1) || true
  if [[ -z "$pkg" ]]; then
    # dpkg knows the path as the package installed it (before symlinks were resolved).
    pkg=$(dpkg -S "$(realpath -s -m "$a")" 2>/dev/null | head -1 | cut -d: -f1) || true
  fi
  [[ -n "$pkg" ]] || { echo "notices: $a belongs to no Debian package and has no notice" >&2; exit 1; }
  src=$(dpkg-query -W -f='${source:Package} ${source:Version}\n' "$pkg" 2>/dev/null | head -1)
  doc=/usr/share/doc/$pkg/copyright
  # A -dev package's documentation may point to its library package's.
  [[ -f "$doc" ]] || doc=$(readlink -f "/usr/share/doc/$pkg")/copyright
  key=${src%% *}
  [[ -n "${seen[$key]:-}" ]] && continue
  seen[$key]=1
  add "${src%% *} ${src#* } (Debian package $pkg)" "$doc"
done

cat LICENSE
cat <<'EOF'


==============================================================================
THIRD-PARTY NOTICES
==============================================================================

The executables gpx_zavorva_dsapp_datasource_linux_<arch> are linked statically with the
libraries below, as Debian 12 ships them (or, for libcurl and simdjson, built from Debian 12's
source packages with only the features the plug-in uses). Each section holds the library's
copyright and licence notice as its Debian package states it.

The GNU C Library (glibc) and parts of GCC's runtime are under the GNU Lesser General Public
License 2.1 or later (with exceptions stated below). As that licence asks of a program linked
statically with the library: the complete source code of this plug-in is available, as is the
source code of every library version linked (Debian's source packages of the versions named
below, `apt-get source <package>=<version>`), so you can modify the library and relink the
plug-in with it by building it from source (`make dist`, see README.md). The text of the LGPL
2.1 is in /usr/share/common-licenses/LGPL-2.1 on Debian systems and at
https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html.
EOF
for s in "${sections[@]}"; do
  title=${s%%|*}
  file=${s#*|}
  printf '\n\n------------------------------------------------------------------------------\n'
  printf '%s\n' "$title"
  printf -- '------------------------------------------------------------------------------\n\n'
  cat "$file"
done
