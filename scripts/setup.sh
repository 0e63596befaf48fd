#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Tessora need. Safe to rerun: dpkg is
# asked first and apt runs only for what is missing, so a ready machine takes a second or two.
# Runs as root, or calls sudo for the steps that need it.
set -euo pipefail

# One package per line; keep each with the reason it is here.
pacotes=(
  # Building: native and the MinGW-w64 cross compilers, CMake, formatting, sanitizer runtimes.
  cmake
  ninja-build
  g++
  clang
  clang-format
  libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix
  # Running the Windows build.
  wine
  wine64
  # Libraries: MinGW zlib for the Windows libcurl, header-only libraries, the native libcurl,
  # the test framework.
  libz-mingw-w64-dev
  libasio-dev
  nlohmann-json3-dev
  libcpp-httplib-dev
  libcurl4-openssl-dev
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  # Generated sources: the Unicode case tables.
  unicode-data
  python3
  # Test tools: certificates, network namespaces and locks, DNS clients and load, TLS/HTTP/2
  # servers and load, Windows binaries' headers.
  openssl
  iproute2
  util-linux
  binutils-mingw-w64-x86-64
  bind9-dnsutils
  dnsperf
  dnsdist
  nghttp2-client
  nghttp2-server
  # Assets: icons from the SVG sources.
  librsvg2-bin
  icoutils
  # The panel's font until its own pipeline lands (scripts/fonte-painel.sh).
  fonts-dejavu-core
  # scripts/deps-windows.sh: Debian source packages, autotools, patching.
  dpkg-dev
  make
  patch
  xz-utils
  autoconf
  automake
  libtool
  pkg-config
)

# Packages whose installation starts a system service that would hold a port the tests use (53).
servicos=(
  dnsdist
)

say() { printf '[setup] %s\n' "$*"; }
como_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo -- "$@"
  else
    say "error: not root and no sudo to run: $*"
    exit 1
  fi
}

# A node already on the PATH, from wherever it came, is kept: Debian's would only shadow it.
if ! command -v node >/dev/null; then pacotes+=(nodejs); fi

# Packages that are not fully installed. dpkg-query fails for names it has never seen, which
# then count as missing.
faltando=()
instalados=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${pacotes[@]}" 2>/dev/null || true)
for p in "${pacotes[@]}"; do
  if ! grep -qx "$p installed" <<<"$instalados"; then faltando+=("$p"); fi
done

if [ ${#faltando[@]} -eq 0 ]; then
  say "all ${#pacotes[@]} packages are installed"
  exit 0
fi

say "installing: ${faltando[*]}"
como_root apt-get update
como_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "${faltando[@]}"

# A service that this run installed is stopped and kept from starting again.
for s in "${servicos[@]}"; do
  if [[ " ${faltando[*]} " != *" $s "* ]]; then continue; fi
  if [ -d /run/systemd/system ]; then
    say "stopping and disabling the $s service"
    como_root systemctl disable --now "$s" || true
  fi
done
say "done"
