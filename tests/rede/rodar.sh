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

suites=("$@")
if [ ${#suites[@]} = 0 ]; then
  for s in "$aqui"/teste_*.sh; do
    [ -e "$s" ] && suites+=("$(basename "$s")")
  done
fi

limite=${TESSORA_REDE_LIMITE_SUITE:-300}
falhas=()
resumo=()
for s in "${suites[@]}"; do
  echo "# ---- $s"
  inicio=$SECONDS
  timeout --kill-after=10 "$limite" bash "$aqui/$(basename "$s")" "$build"
  rc=$?
  duracao=$((SECONDS - inicio))
  if [ $rc = 0 ]; then
    resumo+=("ok      $s (${duracao}s)")
  else
    [ $rc = 124 ] && echo "not ok - $s did not end within ${limite}s"
    resumo+=("FALHOU  $s (${duracao}s, exit status $rc)")
    falhas+=("$s")
  fi
done

echo "# ---- summary (${#suites[@]} suites)"
printf '%s\n' "${resumo[@]}"
[ ${#falhas[@]} = 0 ]
