#!/bin/bash
# Figures (no checks) for the tray companion at rest under Wine: its resident memory (the Wine
# process's RSS, what Windows calls the working set plus Wine's own code) and the CPU time it uses
# over one idle minute, with the panel answering "protected" to every poll.
#   bench/bandeja/medir_bandeja.sh BUILD [SECONDS]
# BUILD is a windows-teste build (the harness needs its recorder). Its poll period is printed:
# that preset polls every 2 s, ten times as often as the product, so its figures are an upper
# bound; the same build reconfigured with -DTESSORA_BANDEJA_PERIODO_MS=20000 (only bandeja.cpp
# and the link are redone) gives the product's.
. "$(dirname "$0")/../../tests/wine/lib.sh"
entrar_namespace "$@"
iniciar_tela || exit 1
preparar_wine "$1"
SEGUNDOS=${2:-60}

instalar_tessora
printf '%s' '{"vinculado":true,"protegido":true}' >"$TESSORA_TMP/status.txt"
python3 "$TESSORA_LIB_WINE/status_bandeja.py" "$TESSORA_TMP/status.txt" "$TESSORA_TMP/pedidos.txt" \
  >/dev/null 2>&1 </dev/null &
SERVIDOR=$!
trap 'kill "$SERVIDOR" 2>/dev/null; _encerrar' EXIT

wine_fundo bandeja "$TESSORA_EXE" bandeja
PID=$TESSORA_PID
# Settle: Wine's start, the icon, the first polls.
sleep 15
if ! tr '\0' ' ' <"/proc/$PID/cmdline" | grep -qi 'tessora.exe'; then
  echo "process $PID is not the tray: $(tr '\0' ' ' <"/proc/$PID/cmdline")" >&2
  exit 1
fi

tique=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$PID/stat"; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$PID/status"; }
linhas=$(sort -u <"$TESSORA_TMP/pedidos.txt" | wc -l)
cpu0=$(cpu)
t0=$(date +%s%N)
maximo=0
soma=0
n=0
for _ in $(seq "$SEGUNDOS"); do
  sleep 1
  r=$(rss)
  soma=$((soma + r))
  n=$((n + 1))
  [ "$r" -le "$maximo" ] || maximo=$r
done
cpu1=$(cpu)
t1=$(date +%s%N)
polls=$(($(sort -u <"$TESSORA_TMP/pedidos.txt" | wc -l) - linhas))
ms_cpu=$(((cpu1 - cpu0) * 1000 / tique))
ms_parede=$(((t1 - t0) / 1000000))
threads=$(awk '/^Threads/ {print $2}' "/proc/$PID/status")

echo "tray process (Wine pid $PID), idle for $((ms_parede / 1000)) s"
echo "  polls of the status in that time: $polls (period: $(awk 'NR > 1 {s += $1 - p; n++} {p = $1} END {if (n) printf "%.1f s", s / n; else print "?"}' "$TESSORA_TMP/pedidos.txt"))"
echo "  CPU time: $ms_cpu ms (user + system), $(awk -v c="$ms_cpu" -v p="$ms_parede" 'BEGIN {printf "%.3f", 100 * c / p}') % of one core"
echo "  resident memory: mean $((soma / n / 1024)) MiB, peak $((maximo / 1024)) MiB ($maximo KiB)"
echo "  threads: $threads"
