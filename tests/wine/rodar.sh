#!/bin/bash
# Runs the Wine suites (tests/wine/teste_*.sh, or the ones named) against a Windows build folder
# (preset windows-teste, with tessora, the recorders and tessora_instalar_ca built) and prints a
# summary. Exit status 1 when any suite failed.
#   tests/wine/rodar.sh BUILD [teste_x.sh ...]
set -u

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 BUILD [teste_x.sh ...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
aqui=$(cd "$(dirname "$0")" && pwd)

# A suite that hangs is cut off; a whole run is meant to take minutes.
exec "$aqui/../apoio/rodar_suites.sh" "$aqui" "${TESSORA_WINE_LIMITE_SUITE:-900}" "$build" "$@"
