#!/bin/bash
# What the service costs at rest under Wine: the real tessora.exe running as a service (the Wine
# harness of tests/wine: a namespace, an overlay prefix, the stand-in on 127.0.0.2:443), one DNS
# query, then the voluntary context switches of each of its threads over an idle spell, beside
# every other process of the namespace (wineserver, Wine's services...). Then the same spell again
# under strace, to tell what ends each thread's waits. Figures, not a test: nothing is asserted.
#
#   bench/dns/repouso_wine.sh BUILD   BUILD: a windows-teste build with the targets tessora,
#                                     tessora_gravador and tessora_instalar_ca
#
# Environment: OCIOSO seconds of each idle spell (60), PASSO seconds between samples (10).
# shellcheck source=../../tests/wine/lib.sh
. "$(dirname "$0")/../../tests/wine/lib.sh"
entrar_namespace "$@"
preparar_wine "$1"
OCIOSO=${OCIOSO:-60}
PASSO=${PASSO:-10}
command -v strace >/dev/null || { echo "strace is missing" >&2; exit 1; }

standin_iniciar || exit 1
# One adapter already pointing at the proxy: the 10 s pass finds nothing to change.
adicionar_adaptador tsr0 192.0.2.10/24
instalar_tessora
servico_criar Tessora "\"$TESSORA_EXE\" servico" || exit 1
servico_iniciar Tessora && servico_esperar Tessora RUNNING 60 || exit 1

ns=$(readlink /proc/self/ns/net)
do_namespace() { [ "$(readlink "/proc/$1/ns/net" 2>/dev/null)" = "$ns" ]; }
pid=
for p in $(pgrep -f 'tessora\.exe.? servico'); do do_namespace "$p" && pid=$p && break; done
[ -n "$pid" ] || { echo "the service's process was not found" >&2; exit 1; }

nota "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
dig @127.0.0.1 primeira.exemplo.test A +time=5 +tries=1 >"$TESSORA_TMP/dig.txt" 2>&1
nota "one query: $(sed -n 's/.*status: \([A-Z]*\),.*/\1/p' "$TESSORA_TMP/dig.txt")"
sleep 2

# One line per thread: TID COMM VOLUNTARY NONVOLUNTARY
threads() {
  local t
  for t in /proc/"$1"/task/*; do
    printf '%s %s %s\n' "${t##*/}" "$(tr ' ' _ <"$t/comm" 2>/dev/null)" \
      "$(awk '/^voluntary_ctxt/ {v = $2} /^nonvoluntary_ctxt/ {n = $2} END {print v, n}' \
        "$t/status" 2>/dev/null)"
  done
}
# One line per process of the namespace (this script's own shells and sleeps left out):
# PID NAME VOLUNTARY (every thread)
processos() {
  local d p nome
  for d in /proc/[0-9]*; do
    p=${d#/proc/}
    do_namespace "$p" || continue
    nome=$(tr ' ' _ <"/proc/$p/comm" 2>/dev/null)
    case $nome in bash | sleep | '') continue ;; esac
    printf '%s %s %s\n' "$p" "$nome" \
      "$(cat /proc/"$p"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt/ {s += $2} END {print s}')"
  done
}

threads "$pid" >"$TESSORA_TMP/t0"
processos >"$TESSORA_TMP/p0"
for i in $(seq 1 $((OCIOSO / PASSO))); do
  sleep "$PASSO"
  threads "$pid" >"$TESSORA_TMP/t$i"
done
processos >"$TESSORA_TMP/p1"

echo "== tessora.exe servico (pid $pid): voluntary context switches per thread over ${OCIOSO} s idle"
echo "   (each ${PASSO} s slice, then the total; nonvoluntary total last)"
python3 - "$TESSORA_TMP" $((OCIOSO / PASSO)) <<'EOF'
import sys
pasta, n = sys.argv[1], int(sys.argv[2])
fotos = []
for i in range(n + 1):
    d = {}
    for linha in open(f"{pasta}/t{i}"):
        tid, comm, v, nv = linha.split()
        d[tid] = (comm, int(v), int(nv))
    fotos.append(d)
soma = 0
for tid in sorted(fotos[0], key=int):
    if tid not in fotos[-1]:
        continue
    fatias = [fotos[i + 1][tid][1] - fotos[i][tid][1] for i in range(n) if tid in fotos[i + 1]]
    total = fotos[-1][tid][1] - fotos[0][tid][1]
    soma += total
    print(f"  tid {tid:>7} {fotos[0][tid][0]:<16} {' '.join(f'{f:4d}' for f in fatias)}  = {total:5d}"
          f"   nonvol {fotos[-1][tid][2] - fotos[0][tid][2]}")
novos = set(fotos[-1]) - set(fotos[0])
print(f"  threads: {len(fotos[0])} at the start, {len(novos)} new during the spell")
print(f"  TOTAL voluntary context switches: {soma}")
EOF

# Wine's processes: the voluntary context switches of each, and of their busiest threads (by
# the name Wine gives them), over one spell. FOTO0 FOTO1 are processos() snapshots.
por_processo() {
  join <(sort "$1") <(sort "$2") | awk '{printf "  %-7s %-22s %6d\n", $1, $2, $5 - $3}' |
    sort -k3 -rn
}
fios_ocupados() { # PID...: the busiest threads of each over PASSO seconds
  local p
  for p in "$@"; do
    threads "$p" >"$TESSORA_TMP/f0.$p"
  done
  sleep "$PASSO"
  for p in "$@"; do
    threads "$p" | sort | join - <(sort "$TESSORA_TMP/f0.$p") 2>/dev/null |
      awk -v p="$p" '$3 - $6 > 0 {printf "  pid %-7s tid %-7s %-16s %d in %s s\n", p, $1, $2, $3 - $6, s}' \
        s="$PASSO" | sort -k6 -rn | head -3
  done
}

echo "== every process of the namespace over the same ${OCIOSO} s: voluntary context switches"
por_processo "$TESSORA_TMP/p0" "$TESSORA_TMP/p1"
echo "== their busiest threads"
mapfile -t de_wine < <(awk '$2 ~ /^wine/ {print $1}' "$TESSORA_TMP/p1")
fios_ocupados "${de_wine[@]}"

echo "== a second idle spell under strace -f: what ends each thread's waits"
timeout -s INT "$OCIOSO" strace -f -tt -T -qq -p "$pid" -o "$TESSORA_TMP/strace.txt" 2>/dev/null
python3 - "$TESSORA_TMP/strace.txt" <<'EOF'
import collections, re, sys
# A call that blocked for 50 ms or more and returned is a wake-up of that thread.
chamadas = collections.Counter()
despertares = collections.defaultdict(collections.Counter)
for linha in open(sys.argv[1]):
    m = re.match(r"(\d+)\s+[\d:.]+\s+(?:<\.\.\. )?(\w+)(?:\(| resumed>).*<([\d.]+)>$", linha)
    if not m:
        continue
    tid, nome, dur = m.group(1), m.group(2), float(m.group(3))
    chamadas[tid] += 1
    if dur >= 0.05:
        despertares[tid][f"{nome} after ~{dur:.1f} s" if dur >= 0.95 else f"{nome} after <1 s"] += 1
for tid in sorted(chamadas, key=int):
    quais = ", ".join(f"{k} x{v}" for k, v in despertares[tid].most_common(4)) or "-"
    print(f"  tid {tid:>7}: {chamadas[tid]:6d} system calls; waits ended: {quais}")
EOF
if servico_parar Tessora >/dev/null; then servico_esperar Tessora STOPPED 60 || true; fi
sleep 2
processos >"$TESSORA_TMP/q0"
sleep "$OCIOSO"
processos >"$TESSORA_TMP/q1"
echo "== the same ${OCIOSO} s with the service stopped: Wine's own processes alone"
por_processo "$TESSORA_TMP/q0" "$TESSORA_TMP/q1"
nota "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
