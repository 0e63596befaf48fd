#!/usr/bin/env bash
# How the DNS path rides out a failing upstream, beside dnss (the best peer of the benchmark) in
# the same run. Figures, not a test: nothing is asserted.
#
#   bench/dns/confiabilidade.sh [BUILD]   BUILD: a linux-release build with tessora-dns
#
# For each system:
#   1. the upstream stopped (SIGSTOP) for FALHA seconds under TAXA queries/s of half hits, half
#      misses (confiabilidade.py): its connections stay up and nothing is answered, as when
#      packets are dropped on the way; what the clients got before, during and after, and how
#      long forwards took to come back;
#   2. the upstream killed for FALHA seconds and started again: the same figures;
#   3. ALTA queries/s of the mixed workload for LONGA seconds (dnsperf): answers, loss, and the
#      resident memory every 10 s.
# Environment: SISTEMAS ("tessora dnss"), FALHA (30), TAXA (2000), ALTA (20000), LONGA (60),
# TRABALHO (shared with rodar.sh). Runs as root, in a network namespace of its own.
set -euo pipefail

aqui=$(cd "$(dirname "$0")" && pwd)
raiz=$(cd "$aqui/../.." && pwd)
build=$(readlink -m "${1:-$raiz/build/linux-release}")
tessora=${TESSORA_DNS:-$build/tools/tessora-dns}
trabalho=$(readlink -m "${TRABALHO:-/tmp/tessora-bench-dns}")
SISTEMAS=${SISTEMAS:-"tessora dnss"}
FALHA=${FALHA:-30}
TAXA=${TAXA:-2000}
ALTA=${ALTA:-20000}
LONGA=${LONGA:-60}

[ "$(id -u)" = 0 ] || { echo "run as root (network namespace, port 443)" >&2; exit 1; }
for c in dnsperf dnsdist dig openssl python3 unshare ip; do
  command -v "$c" >/dev/null || { echo "missing $c: run $aqui/preparar.sh" >&2; exit 1; }
done

if [ -z "${TESSORA_BENCH_NS:-}" ]; then
  exec unshare --net env TESSORA_BENCH_NS=1 bash "$0" "$@"
fi
ip link set lo up

# shellcheck source=ambiente.sh
. "$aqui/ambiente.sh"
trap 'kill -CONT "$(cat "$logs/upstream.pid")" 2>/dev/null || true; kill "$(cat "$logs/upstream.pid")" 2>/dev/null || true; encerrar' EXIT

# Run by confiabilidade.py at the failure's end: the upstream started anew, ready when it returns.
cat >"$logs/volta.sh" <<EOF
dnsdist --supervised --disable-syslog -C "$trabalho/conf/upstream.lua" >>"$logs/upstream.log" 2>&1 &
echo \$! >"$logs/upstream.pid"
for i in \$(seq 100); do
  dig @127.0.0.2 +time=1 +tries=1 +short dns.tessora.test 2>/dev/null | grep -q 127.0.0.2 && exit 0
  sleep 0.1
done
EOF

rssMiB() { awk '/^VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

iniciarSistema() { # NOME -> pid in $alvo
  case $1 in
    tessora)
      "$tessora" --listen 127.0.0.1:5300 --doh-url https://dns.tessora.test/dns-query \
        --pin 127.0.0.2 --ca "$ca/ca.pem" >>"$logs/tessora.log" 2>&1 &
      ;;
    dnss)
      dnss --enable_dns_to_https --dns_listen_addr=127.0.0.1:5300 \
        --https_upstream=https://dns.tessora.test/dns-query --https_client_cafile="$ca/ca.pem" \
        --fallback_upstream=127.0.0.2:53 --enable_cache=true >>"$logs/dnss.log" 2>&1 &
      ;;
  esac
  alvo=$!
  nossos+=("$alvo")
  local i
  for i in $(seq 50); do
    dig @127.0.0.1 -p 5300 +time=1 +tries=1 +short "pronto$i.bench.test" 2>/dev/null |
      grep -q 192.0.2.1 && return 0
    sleep 0.2
  done
  echo "$1 did not answer" >&2
  return 1
}

pararSistema() {
  kill "$alvo" 2>/dev/null || true
  wait "$alvo" 2>/dev/null || true
}

for s in $SISTEMAS; do
  echo "==== $s"
  iniciarSistema "$s"
  echo "-- upstream stopped (connections up, nothing answered) for ${FALHA} s"
  python3 "$aqui/confiabilidade.py" 5300 "$TAXA" $((FALHA + 40)) 10 $((FALHA + 10)) \
    "kill -STOP \$(cat $logs/upstream.pid); echo \"   upstream: \$(ps -o stat= -p \$(cat $logs/upstream.pid))\"" \
    "kill -CONT \$(cat $logs/upstream.pid); echo \"   upstream: \$(ps -o stat= -p \$(cat $logs/upstream.pid))\""
  pararSistema
  iniciarSistema "$s"
  echo "-- upstream killed for ${FALHA} s"
  python3 "$aqui/confiabilidade.py" 5300 "$TAXA" $((FALHA + 40)) 10 $((FALHA + 10)) \
    "kill -9 \$(cat $logs/upstream.pid)" "bash $logs/volta.sh"
  echo "-- ${ALTA} queries/s of the mixed workload for ${LONGA} s"
  echo "   RSS at start: $(rssMiB "$alvo") MiB"
  timeout $((LONGA + 30)) dnsperf -s 127.0.0.1 -p 5300 -d "$dados/mistura.txt" -l "$LONGA" \
    -Q "$ALTA" -c 16 -q 4000 -t 2 >"$logs/$s-alta.log" 2>&1 &
  carga=$!
  for i in $(seq $((LONGA / 10))); do
    sleep 10
    echo "   RSS at ${i}0 s: $(rssMiB "$alvo") MiB"
  done
  wait "$carga" || true
  sed -n 's/^ *\(Queries sent\|Queries completed\|Queries lost\|Queries per second\): */   \1: /p' \
    "$logs/$s-alta.log"
  sleep 5
  echo "   RSS 5 s after: $(rssMiB "$alvo") MiB"
  pararSistema
done
echo "logs: $logs"
