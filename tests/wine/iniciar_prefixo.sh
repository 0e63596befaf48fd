#!/usr/bin/env bash
# Boots a new Wine prefix in FOLDER: the one way the project makes a prefix, both the suites'
# ready-made one (tests/wine/lib.sh) and the Windows tests' (scripts/test.sh). wineboot runs
# without Mono or Gecko (nothing here needs them, and their installers would ask); its own exit
# status is not looked at, since it reports the missing 32-bit half: the cmd.exe that follows must
# work. Output is appended to LOG, never piped: the helper processes that a prefix's first wine
# command starts (services.exe, explorer.exe...) inherit it and would hold a pipe open for good.
#   tests/wine/iniciar_prefixo.sh FOLDER LOG
# A persistent wineserver started in FOLDER beforehand keeps those helpers running afterwards.
set -euo pipefail
pasta=${1:?usage: iniciar_prefixo.sh FOLDER LOG}
log=${2:?usage: iniciar_prefixo.sh FOLDER LOG}

mkdir -p "$pasta"
export WINEPREFIX=$pasta WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 wineboot -i >>"$log" 2>&1 </dev/null || true
timeout 120 wine cmd.exe /c exit 0 >>"$log" 2>&1 </dev/null
