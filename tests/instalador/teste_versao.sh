#!/bin/bash
# The version resource of tessora.exe, the setup's helper and the setup, read back from the built
# files: the project's version in the fixed numbers and in the texts, the product, company,
# copyright and each file's description, in Brazilian Portuguese and language-neutral alike.
#
#   tests/instalador/teste_versao.sh BUILD VERSION    (after: cmake --build BUILD --target instalador)
set -uo pipefail
raiz=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
versao=$2
falhas=0

setup=$(find "$build/instalador" -maxdepth 1 -name "tessora-setup-$versao*.exe" | head -1)
# file | description | original file name (empty: not given)
arquivos=(
  "$build/instalador/pacote/tessora.exe|Tessora: proteção deste computador|tessora.exe"
  "$build/instalador/pacote/auxiliar.exe|Auxiliar da instalação do Tessora|auxiliar.exe"
  "$setup|Instalação do Tessora|"
)

for a in "${arquivos[@]}"; do
  IFS='|' read -r arquivo descricao original <<<"$a"
  nome=$(basename "$arquivo")
  if ! lido=$(python3 "$raiz/tests/instalador/ler_versao.py" "$arquivo" 2>&1); then
    falhas=$((falhas + 1))
    echo "not ok - $nome: no version resource: $lido"
    continue
  fi
  esperado="fixa $versao.0 $versao.0"
  for tabela in 041604b0 000004b0; do
    esperado+=$'\n'"$tabela CompanyName=Tessora"
    esperado+=$'\n'"$tabela FileDescription=$descricao"
    esperado+=$'\n'"$tabela FileVersion=$versao"
    esperado+=$'\n'"$tabela LegalCopyright=© 2026 Tessora"
    esperado+=$'\n'"$tabela ProductName=Tessora"
    esperado+=$'\n'"$tabela ProductVersion=$versao"
    if [ -n "$original" ]; then
      esperado+=$'\n'"$tabela InternalName=$original"
      esperado+=$'\n'"$tabela OriginalFilename=$original"
    fi
  done
  esperado=$(sort <<<"$esperado")
  obtido=$(grep -v '^traducao ' <<<"$lido" | sort)
  if [ "$obtido" = "$esperado" ]; then
    echo "ok - $nome: version $versao, every text in pt-BR and neutral"
  else
    falhas=$((falhas + 1))
    echo "not ok - $nome: the version's texts"
    diff <(echo "$esperado") <(echo "$obtido") | sed 's/^/#   /'
  fi
  traducoes=$(sed -n 's/^traducao //p' <<<"$lido" | tr ' ' '\n' | sort | paste -sd' ')
  if [ "$traducoes" = "0000:04b0 0416:04b0" ]; then
    echo "ok - $nome: translations pt-BR and neutral, Unicode"
  else
    falhas=$((falhas + 1))
    echo "not ok - $nome: translations '$traducoes'"
  fi
done
[ "$falhas" = 0 ]
