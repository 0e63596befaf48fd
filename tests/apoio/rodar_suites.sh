#!/bin/bash
# Runs shell suites one after another, each with a time limit, and prints a summary; exit status
# 1 when any failed or ran past its limit. Used by tests/wine/rodar.sh and tests/rede/rodar.sh.
#   tests/apoio/rodar_suites.sh PASTA LIMITE BUILD [teste_x.sh ...]
# PASTA holds the suites (every teste_*.sh when none is named); each runs as `bash SUITE BUILD`.
set -u

pasta=$1 limite=$2 build=$3
shift 3

suites=("$@")
if [ ${#suites[@]} = 0 ]; then
  for s in "$pasta"/teste_*.sh; do
    [ -e "$s" ] && suites+=("$(basename "$s")")
  done
fi

falhas=()
resumo=()
inicio_total=$SECONDS
for s in "${suites[@]}"; do
  echo "# ---- $s"
  inicio=$SECONDS
  timeout --kill-after=30 "$limite" bash "$pasta/$(basename "$s")" "$build"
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

echo "# ---- summary (${#suites[@]} suites, $((SECONDS - inicio_total))s)"
printf '%s\n' "${resumo[@]}"
[ ${#falhas[@]} = 0 ]
