#!/bin/bash
# Runs the namespace suites (tests/rede/teste_*.sh, or the ones named) against a native build
# folder that holds tools/tessora-dns, and prints a summary. Root. Exit status 1 when any failed.
#   tests/rede/rodar.sh BUILD [teste_x.sh ...]
set -u

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 BUILD [teste_x.sh ...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
aqui=$(cd "$(dirname "$0")" && pwd)

exec "$aqui/../apoio/rodar_suites.sh" "$aqui" "${TESSORA_REDE_LIMITE_SUITE:-300}" "$build" "$@"
