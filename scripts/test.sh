#!/usr/bin/env bash
# Sets this machine up and runs every test of the project:
#   1. the native suite (ctest, preset linux: AddressSanitizer + UndefinedBehaviorSanitizer), then
#      the native DNS path in network namespaces (tests/rede/rodar.sh: tools/tessora-dns between
#      the stand-in and a home network's DNS server);
#   2. the style checks (scripts/estilo.sh: clang-format, shellcheck, clang-tidy), and the panel
#      pages in headless Chromium against a fake panel (tests/navegador/rodar.sh);
#   3. the native suite again under ThreadSanitizer (preset linux-tsan);
#   4. a short run of each fuzzer (preset fuzz);
#   5. the Windows tests under Wine (ctest, preset windows-teste);
#   6. the Wine suite of the real tessora.exe (tests/wine/rodar.sh).
# Warnings are errors. Needs root (packages, network namespaces, ports 53 and 443 inside them).
#   scripts/test.sh [--sem-tsan] [--sem-fuzz] [--sem-wine]
set -euo pipefail
cd "$(dirname "$0")/.."

tsan=1 fuzz=1 wine=1
for a in "$@"; do
  case "$a" in
    --sem-tsan) tsan=0 ;;
    --sem-fuzz) fuzz=0 ;;
    --sem-wine) wine=0 ;;
    *) echo "usage: $0 [--sem-tsan] [--sem-fuzz] [--sem-wine]" >&2; exit 2 ;;
  esac
done

etapa() { printf '\n==== %s (%s)\n' "$1" "$(date +%H:%M:%S)"; }

etapa "setup"
scripts/setup.sh
etapa "Windows libraries"
TESSORA_DEPS_WINDOWS=$(scripts/deps-windows.sh | tail -n 1)
export TESSORA_DEPS_WINDOWS
export TESSORA_WERROR=ON

etapa "native tests (ASan + UBSan)"
cmake --preset linux >/dev/null
cmake --build --preset linux
ctest --preset linux

etapa "DNS path in network namespaces"
tests/rede/rodar.sh build/linux

etapa "style checks"
scripts/estilo.sh build/linux

etapa "panel pages in headless Chromium"
tests/navegador/rodar.sh

if [ $tsan = 1 ]; then
  etapa "native tests (TSan)"
  cmake --preset linux-tsan >/dev/null
  cmake --build --preset linux-tsan
  ctest --preset linux-tsan
fi

if [ $fuzz = 1 ] && [ -x tests/fuzz/rodar.sh ]; then
  etapa "fuzzers (short run)"
  tests/fuzz/rodar.sh "${TESSORA_FUZZ_SEGUNDOS:-10}"
fi

if [ $wine = 1 ]; then
  etapa "Windows tests under Wine"
  cmake --preset windows-teste >/dev/null
  cmake --build --preset windows-teste
  # ctest reads the tests' output through pipes: a persistent wineserver is started and the prefix
  # booted first, so that no helper process of Wine's start-up inherits those pipes.
  export WINEPREFIX=${TESSORA_WINEPREFIX_CTEST:-$HOME/.cache/tessora/wine-ctest} WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  wineserver -p
  : >/tmp/tessora-wineboot.log
  tests/wine/iniciar_prefixo.sh "$WINEPREFIX" /tmp/tessora-wineboot.log
  ctest --preset windows-teste
  wineserver -k || true
  unset WINEPREFIX
  etapa "Wine suite of tessora.exe"
  tests/wine/rodar.sh build/windows-teste
fi

etapa "all tests passed"
