#!/usr/bin/env bash
# What tessora-dns costs when nothing happens, and what memory a load leaves behind: voluntary
# context switches of the whole process (every thread) over an idle spell after one query, then
# resident memory at rest, right after closed loops of misses and of the mixed workload, and
# again after a rest. Figures, not a test: nothing is asserted.
#
#   bench/dns/repouso.sh [BUILD]   BUILD: a linux-release build with tessora-dns
#                                  (default build/linux-release)
#
# Environment: OCIOSO seconds of the idle spell (60), DUR seconds per load run (10), DESCANSO
# seconds of the rest after the load (30), TESSORA_DNS2 a second binary measured after the first
# in the same namespace (to set two builds side by side), TRABALHO the work folder shared with
# rodar.sh. Runs as root, in a network namespace of its own, on its loopback only.
set -euo pipefail

aqui=$(cd "$(dirname "$0")" && pwd)
raiz=$(cd "$aqui/../.." && pwd)
build=$(readlink -m "${1:-$raiz/build/linux-release}")
tessora=${TESSORA_DNS:-$build/tools/tessora-dns}
trabalho=$(readlink -m "${TRABALHO:-/tmp/tessora-bench-dns}")
OCIOSO=${OCIOSO:-60}
DUR=${DUR:-10}
DESCANSO=${DESCANSO:-30}

[ "$(id -u)" = 0 ] || { echo "run as root (network namespace, port 443)" >&2; exit 1; }
for c in dnsperf dnsdist dig openssl python3 unshare ip; do
  command -v "$c" >/dev/null || { echo "missing $c: run $aqui/preparar.sh" >&2; exit 1; }
done
[ -x "$tessora" ] || { echo "missing $tessora" >&2; exit 1; }

if [ -z "${TESSORA_BENCH_NS:-}" ]; then
  exec unshare --net env TESSORA_BENCH_NS=1 bash "$0" "$@"
fi
ip link set lo up

# shellcheck source=ambiente.sh
. "$aqui/ambiente.sh"

# Voluntary context switches of every thread of the process.
trocas() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ {s += $2} END {print s}'; }
rssMiB() { awk '/^VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }
perguntar() { dig @127.0.0.1 -p 5300 +time=2 +tries=1 +short "$1" 2>/dev/null | grep -q 192.0.2.1; }
carga() { # TRANSPORTE ARQUIVO [opções]
  local tr=$1 arq=$2
  shift 2
  timeout $((DUR + 30)) dnsperf -m "$tr" -s 127.0.0.1 -p 5300 -d "$arq" "$@" -l "$DUR" -c 16 \
    -q 256 -t 2 2>&1 | sed -n 's/^ *\(Queries per second\|Queries lost\): *\([0-9.]*\).*/\1 \2/p' |
    tr '\n' ' '
}

medir() { # NOME BINARIO
  local nome=$1 exe=$2 p antes depois
  "$exe" --listen 127.0.0.1:5300 --doh-url https://dns.tessora.test/dns-query --pin 127.0.0.2 \
    --ca "$ca/ca.pem" >"$logs/$nome.log" 2>&1 &
  p=$!
  nossos+=("$p")
  for i in $(seq 50); do perguntar "pronto$i.bench.test" && break; sleep 0.2; done
  echo "== $nome ($exe)"
  echo "threads: $(find "/proc/$p/task" -mindepth 1 -maxdepth 1 | wc -l)"
  echo "RSS after one query: $(rssMiB "$p") MiB"
  sleep 2
  antes=$(trocas "$p")
  sleep "$OCIOSO"
  depois=$(trocas "$p")
  echo "voluntary context switches over ${OCIOSO} s idle: $((depois - antes))"
  for tr in udp tcp; do
    python3 "$aqui/dados.py" unicos "$(date +%s%N)" $((60000 * DUR)) "$dados/unicos.txt"
    echo "misses/$tr: $(carga "$tr" "$dados/unicos.txt" -n 1)RSS $(rssMiB "$p") MiB"
    echo "mix/$tr: $(carga "$tr" "$dados/mistura.txt")RSS $(rssMiB "$p") MiB"
  done
  echo "hits/udp: $(carga udp "$dados/acertos.txt")RSS $(rssMiB "$p") MiB"
  echo "RSS after the load: $(rssMiB "$p") MiB"
  sleep "$DESCANSO"
  perguntar "depois.bench.test" || true
  echo "RSS after ${DESCANSO} s of rest and one query: $(rssMiB "$p") MiB"
  echo "where it lies (resident KiB: shared libraries, heap and anonymous maps, the rest):"
  awk '/^[0-9a-f]+-[0-9a-f]+ / {n = ($6 == "") ? "[anon]" : $6} /^Rss:/ {r[n] += $2}
       END {for (k in r) if (r[k] >= 256) printf "  %7d %s\n", r[k], k}' "/proc/$p/smaps" |
    sort -rn | head -12
  kill "$p"
  wait "$p" 2>/dev/null || true
}

medir tessora "$tessora"
[ -z "${TESSORA_DNS2:-}" ] || medir tessora2 "$TESSORA_DNS2"
echo "logs: $logs"
