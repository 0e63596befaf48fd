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

suites=("$@")
if [ ${#suites[@]} = 0 ]; then
  for s in "$aqui"/teste_*.sh; do suites+=("$(basename "$s")"); done
fi

# A suite that hangs is cut off; a whole run is meant to take minutes.
limite=${TESSORA_WINE_LIMITE_SUITE:-900}
falhas=()
resumo=()
inicio_total=$SECONDS
for s in "${suites[@]}"; do
  echo "# ---- $s"
  inicio=$SECONDS
  timeout --kill-after=30 "$limite" bash "$aqui/$(basename "$s")" "$build"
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
