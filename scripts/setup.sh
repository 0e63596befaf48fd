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
  # Test tools: certificates, network namespaces and locks, a connection's packets dropped, DNS
  # clients and load, TLS/HTTP/2 servers and load, Windows binaries' headers.
  openssl
  iproute2
  nftables
  util-linux
  binutils-mingw-w64-x86-64
  bind9-dnsutils
  dnsperf
  dnsdist
  nghttp2-client
  nghttp2-server
  # Assets: icons from the SVG sources (also at build time: the tray's two icons).
  librsvg2-bin
  icoutils
  # Assets: the panel's font, unpacked from WOFF2 to TrueType (woff2_decompress) and checked for
  # its weight axis (fontTools); the logo's word-mark outlined from it.
  woff2
  python3-fonttools
  # Panel pages' tests: headless Chromium driven by puppeteer-core (no browser download), and a
  # font with wide coverage for the glyphs the page font lacks.
  chromium
  fonts-dejavu-core
  # The tray's Wine suite: a virtual X display for Wine's windows, pointer clicks on the tray
  # icon and its menu, window geometry, screenshots and pixel counts.
  xvfb
  xdotool
  x11-utils
  imagemagick
  # The setup program: NSIS's makensis (its amd64-unicode stubs make the 64-bit setup), and
  # Authenticode signing of the exe and the setup (and its test's verification).
  nsis
  osslsigncode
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
# npm fetches the panel's font package and the browser tests' modules (tests/navegador).
if ! command -v npm >/dev/null; then pacotes+=(npm); fi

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
