#!/usr/bin/env bash
# A newer libcurl, built from Debian's own source package of a newer suite, into a private prefix,
# so the HTTPS client's CPU per forward can be measured against it beside Debian 12's 7.88. Only
# the source is fetched, through an apt configuration of its own (sources list, lists and cache
# under the work folder): nothing is installed system-wide apart from libnghttp2-dev, which the
# build needs. Only what the client uses is built: HTTP and HTTPS (OpenSSL), HTTP/2 (nghttp2),
# gzip (zlib).
#
#   bench/dns/curl-nova.sh [VERSION]   VERSION of Debian's curl source package
#                                      (default 8.14.1-2+deb13u5, trixie)
#
# Prints the prefix on its last line. Then, for a second linux-release build against it:
#   cmake --preset linux-release -B build/linux-release-curlnova \
#     -DCURL_INCLUDE_DIR=PREFIX/include -DCURL_LIBRARY=PREFIX/lib/libcurl.so \
#     -DCMAKE_BUILD_RPATH=PREFIX/lib
#
# Environment: TRABALHO the work folder (~/.cache/tessora/apt-curl-nova), SUITES the suites whose
# sources are listed (bookworm-backports trixie), ESPELHO the Debian archive (default: the one this
# machine's apt configuration names).
set -euo pipefail
# shellcheck source=espelho.sh
. "$(dirname "$0")/espelho.sh"

versao=${1:-8.14.1-2+deb13u5}
trabalho=$(readlink -m "${TRABALHO:-$HOME/.cache/tessora/apt-curl-nova}")
SUITES=${SUITES:-bookworm-backports trixie}
prefixo="$trabalho/curl-$versao"
espelho=${ESPELHO:-$(espelho_debian)} || { echo "no Debian archive in /etc/apt: set ESPELHO" >&2; exit 1; }

if [ ! -e /usr/include/nghttp2/nghttp2.h ]; then
  [ "$(id -u)" = 0 ] || { echo "needs libnghttp2-dev: run as root once" >&2; exit 1; }
  apt-get install -y --no-install-recommends libnghttp2-dev
fi
for c in cmake ninja apt-get; do
  command -v "$c" >/dev/null || { echo "missing $c" >&2; exit 1; }
done

mkdir -p "$trabalho/lists/partial" "$trabalho/cache/archives/partial" "$trabalho/fonte"
: >"$trabalho/sources.list"
for s in $SUITES; do
  echo "deb-src $espelho $s main" >>"$trabalho/sources.list"
done
apt=(apt-get -o "Dir::Etc::SourceList=$trabalho/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$trabalho/lists" -o "Dir::Cache=$trabalho/cache"
  -o APT::Get::List-Cleanup=0)

if [ ! -e "$prefixo/lib/libcurl.so" ]; then
  "${apt[@]}" update
  fonte="$trabalho/fonte/$versao"
  rm -rf "$fonte"
  mkdir -p "$fonte"
  (cd "$fonte" && "${apt[@]}" source "curl=$versao")
  dir=$(find "$fonte" -mindepth 1 -maxdepth 1 -type d -name 'curl-*' | head -1)
  cmake -S "$dir" -B "$fonte/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefixo" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=ON \
    -DBUILD_STATIC_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_LIBCURL_DOCS=OFF -DBUILD_MISC_DOCS=OFF -DENABLE_CURL_MANUAL=OFF \
    -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DUSE_NGHTTP2=ON -DCURL_ZLIB=ON \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_GSSAPI=OFF -DUSE_NGTCP2=OFF -DENABLE_ARES=OFF \
    -DENABLE_THREADED_RESOLVER=ON -DCURL_DISABLE_LDAP=ON
  nice -n 15 cmake --build "$fonte/build" -j2
  cmake --install "$fonte/build" >/dev/null
fi
echo "$prefixo"
