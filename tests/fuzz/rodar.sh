#!/bin/bash
# Builds the libFuzzer targets (preset fuzz) and runs each for SECONDS seconds, starting from a
# few seed messages and from the corpus that earlier runs kept. Exits non-zero when a target
# finds a crash; the input that crashed is left in the corpus folder's parent.
#
#   tests/fuzz/rodar.sh SECONDS          (PASTA=build/outra to use another build folder)
set -euo pipefail

segundos="${1:?uso: rodar.sh SEGUNDOS}"
raiz="$(cd "$(dirname "$0")/../.." && pwd)"
pasta="${PASTA:-$raiz/build/fuzz}"
alvos=(fuzz_fim_pergunta fuzz_servfail fuzz_chave fuzz_menor_ttl fuzz_quadros)

cmake --preset fuzz -S "$raiz" -B "$pasta" >/dev/null
cmake --build "$pasta" --target "${alvos[@]}" -j2

# Seeds, byte group by byte group. A query for "a.br" A IN with identifier 0x1234:
cab='\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00'  # ID, RD, QDCOUNT 1, other counts 0
perg='\x01a\x02br\x00\x00\x01\x00\x01'                  # 1 "a" 2 "br" 0, QTYPE A, QCLASS IN
# Its answer: QR RD, RA, QDCOUNT 1, ANCOUNT 2, then two A records owned by a pointer to the
# question, TTLs 300 and 30, RDLENGTH 4, 192.0.2.1.
rcab='\x12\x34\x81\x80\x00\x01\x00\x02\x00\x00\x00\x00'
reg1='\xc0\x0c\x00\x01\x00\x01\x00\x00\x01\x2c\x00\x04\xc0\x00\x02\x01'
reg2='\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x1e\x00\x04\xc0\x00\x02\x01'

semear() {
  local corpus="$1" alvo="$2"
  mkdir -p "$corpus"
  case "$alvo" in
    fuzz_fim_pergunta | fuzz_servfail)
      printf %b "$cab$perg" >"$corpus/consulta"
      printf %b "$rcab$perg$reg1$reg2" >"$corpus/resposta" ;;
    fuzz_menor_ttl)
      printf %b "$rcab$perg$reg1$reg2" >"$corpus/resposta" ;;
    fuzz_chave)
      # 2 bytes giving where the query ends (its 22 bytes), the query, then the answer.
      printf %b "\x00\x16$cab$perg$rcab$perg$reg1$reg2" >"$corpus/par" ;;
    fuzz_quadros)
      # Pieces of 3 bytes, then the query twice, each behind its length 22.
      printf %b "\x02\x00\x16$cab$perg\x00\x16$cab$perg" >"$corpus/dois" ;;
  esac
}

falhas=0
for alvo in "${alvos[@]}"; do
  corpus="$pasta/corpus/$alvo"
  semear "$corpus" "$alvo"
  echo "== $alvo ($segundos s)"
  if ! (cd "$pasta" && "./tests/fuzz/$alvo" -max_total_time="$segundos" -print_final_stats=1 \
      -artifact_prefix="$pasta/corpus/$alvo-" "$corpus" 2>"$pasta/corpus/$alvo.log"); then
    echo "!! $alvo failed: see $pasta/corpus/$alvo.log"
    falhas=$((falhas + 1))
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$pasta/corpus/$alvo.log" || true
done
exit "$falhas"
