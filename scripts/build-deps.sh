#!/usr/bin/env bash
# Builds the two libraries Debian ships no usable static archive of, from Debian's own source
# packages, for the self-contained plug-in executables:
#   libcurl   HTTP and HTTPS over OpenSSL, zlib; nothing else (Debian's archive wants LDAP,
#             Kerberos, RTMP, SSH, PSL, IDN, nghttp2, brotli and zstd, which the plug-in never uses)
#   simdjson  the single-file build of the library (Debian ships a shared library only)
#
#   scripts/build-deps.sh <amd64|arm64> [deps dir]     (default deps dir: build/deps)
#
# The version is the one of the installed -dev package (libcurl4-openssl-dev, libsimdjson-dev),
# so the static build links the same code as the dynamic one. Sources land in <deps>/src/, the
# builds in <deps>/<arch>/ (lib/, include/); a stamp per library and version makes a second run
# a no-op, so a kept build tree (CI, a developer's checkout) builds each library once.
set -euo pipefail

ARCH=${1:?usage: $0 <amd64|arm64> [deps dir]}
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEPS=${2:-$ROOT/build/deps}
mkdir -p "$DEPS/src"
DEPS="$(cd "$DEPS" && pwd)"
PREFIX="$DEPS/$ARCH"
JOBS=${JOBS:-$(nproc)}

case "$ARCH" in
  amd64) CC=gcc CXX=g++ AR=ar TOOLCHAIN=() ;;
  arm64) CC=aarch64-linux-gnu-gcc CXX=aarch64-linux-gnu-g++ AR=aarch64-linux-gnu-ar
         TOOLCHAIN=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/aarch64-linux-gnu.cmake") ;;
  *) echo "unknown architecture: $ARCH" >&2; exit 2 ;;
esac
# Optimised as Debian builds them; sections of their own so the link drops what is unused.
CFLAGS="-O2 -g -fPIC -ffunction-sections -fdata-sections"

source_version() {  # source_version <binary package>
  dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null ||
    { echo "build-deps: $1 is not installed (run scripts/install-deps.sh)" >&2; exit 1; }
}

# fetch <source package> <version>: the unpacked source tree (Debian's patches applied), once.
fetch() {
  local pkg=$1 version=$2
  local upstream=${version#*:}
  upstream=${upstream%-*}
  local dir="$DEPS/src/$pkg-$version"
  if [[ ! -f "$dir/.unpacked" ]]; then
    rm -rf "$dir" "$DEPS/src/.fetch-$pkg"
    mkdir -p "$DEPS/src/.fetch-$pkg"
    (cd "$DEPS/src/.fetch-$pkg" && apt-get source -qq "$pkg=$version" >/dev/null 2>&1) || {
      echo "build-deps: 'apt-get source $pkg=$version' failed. Is there a deb-src entry" \
           "(scripts/install-deps.sh adds one), and has 'apt-get update' run since? If the" \
           "archive has moved on to a newer $pkg, upgrade the installed -dev package to it" \
           "(apt-get install --only-upgrade), so both builds use the same version." >&2
      exit 1
    }
    mv "$DEPS/src/.fetch-$pkg/$pkg-$upstream" "$dir"
    rm -rf "$DEPS/src/.fetch-$pkg"
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

# ---- libcurl ---------------------------------------------------------------------------------
curl_version=$(source_version libcurl4-openssl-dev)
curl_stamp="$PREFIX/.curl-$curl_version"
if [[ ! -f "$curl_stamp" ]]; then
  src=$(fetch curl "$curl_version")
  echo "build-deps: libcurl $curl_version for $ARCH"
  build="$DEPS/build-$ARCH/curl"
  rm -rf "$build" "$PREFIX/lib/libcurl.a" "$PREFIX/include/curl" "$PREFIX"/.curl-*
  cmake -S "$src" -B "$build" -G Ninja "${TOOLCHAIN[@]}" \
    -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DPICKY_COMPILER=OFF \
    -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DCURL_ZLIB=ON -DOPENSSL_USE_STATIC_LIBS=ON \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DENABLE_ARES=OFF \
    -DENABLE_THREADED_RESOLVER=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF \
    >"$DEPS/build-$ARCH-curl.log" 2>&1 ||
    { echo "build-deps: configuring libcurl failed, see $DEPS/build-$ARCH-curl.log" >&2; exit 1; }
  cmake --build "$build" -j "$JOBS" --target install >>"$DEPS/build-$ARCH-curl.log" 2>&1 ||
    { echo "build-deps: building libcurl failed, see $DEPS/build-$ARCH-curl.log" >&2; exit 1; }
  mkdir -p "$PREFIX/share/curl"
  cp "$src/debian/copyright" "$PREFIX/share/curl/copyright"
  touch "$curl_stamp"
fi

# ---- simdjson --------------------------------------------------------------------------------
simdjson_version=$(source_version libsimdjson-dev)
simdjson_stamp="$PREFIX/.simdjson-$simdjson_version"
if [[ ! -f "$simdjson_stamp" ]]; then
  src=$(fetch simdjson "$simdjson_version")
  echo "build-deps: simdjson $simdjson_version for $ARCH"
  build="$DEPS/build-$ARCH/simdjson"
  rm -rf "$build" "$PREFIX/lib/libsimdjson.a" "$PREFIX/include/simdjson.h" "$PREFIX"/.simdjson-*
  mkdir -p "$build" "$PREFIX/lib" "$PREFIX/include" "$PREFIX/share/simdjson"
  # As Debian's shared library is built: threads on (the headers' users see the same define).
  "$CXX" -std=c++17 $CFLAGS -DNDEBUG -DSIMDJSON_THREADS_ENABLED=1 -I "$src/singleheader" \
    -c "$src/singleheader/simdjson.cpp" -o "$build/simdjson.o"
  "$AR" rcs "$PREFIX/lib/libsimdjson.a" "$build/simdjson.o"
  cp "$src/singleheader/simdjson.h" "$PREFIX/include/simdjson.h"
  cp "$src/debian/copyright" "$PREFIX/share/simdjson/copyright"
  touch "$simdjson_stamp"
fi
echo "build-deps: $ARCH ready in $PREFIX (curl $curl_version, simdjson $simdjson_version)"
