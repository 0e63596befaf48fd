#!/bin/bash
# The DNS benchmark: tessora-dns beside the peers that do the same job (dnsdist, dnscrypt-proxy,
# dnss), against one local DNS-over-HTTPS upstream, with dnsperf over UDP and TCP, and the two
# limits of this machine measured in the same run: a bare responder (what answering from memory
# costs at best) and the upstream's own DoH capacity (h2load). Prints one table; asserts nothing.
#
#   bench/dns/rodar.sh [BUILD]     BUILD: a linux-release build with tessora-dns and respondedor
#                                  (default build/linux-release); run as root, after preparar.sh
#
# Environment:
#   DUR=10          seconds per dnsperf or h2load run
#   REPS=3          repetitions; the table shows the median and the range
#   TAXA=2000       queries per second of the latency runs
#   SISTEMAS="tessora dnsdist dnscrypt dnss"   proxies to measure; "tessora2" is a second build
#                   of ours (TESSORA_DNS2=path/to/tessora-dns), to compare two versions side by side
#   TESSORA_DNS=BUILD/tools/tessora-dns   the binary measured as "tessora"
#   CARGAS="acertos falhas mistura"  hits (100 names), misses (every name new), Zipf mix
#   TRANSPORTES="udp tcp"
#   FIOS_DOH=1      DoH threads of the upstream
#   CARGA_MAX=1.5   waits (up to 15 minutes) for the load average to drop below this first
#   TRABALHO=/tmp/tessora-bench-dns   work folder: CA, data, logs, results
#
# Everything runs in a network namespace of its own (only its loopback), so the ports it uses
# (127.0.0.2:443 and :53, 127.0.0.1:5300-5304 and :5390) never meet anything else on the machine.
set -euo pipefail

aqui=$(cd "$(dirname "$0")" && pwd)
raiz=$(cd "$aqui/../.." && pwd)
build=$(readlink -m "${1:-$raiz/build/linux-release}")
tessora=${TESSORA_DNS:-$build/tools/tessora-dns}
trabalho=$(readlink -m "${TRABALHO:-/tmp/tessora-bench-dns}")
DUR=${DUR:-10}
REPS=${REPS:-3}
TAXA=${TAXA:-2000}
SISTEMAS=${SISTEMAS:-"tessora dnsdist dnscrypt dnss"}
CARGAS=${CARGAS:-"acertos falhas mistura"}
TRANSPORTES=${TRANSPORTES:-"udp tcp"}
FIOS_DOH=${FIOS_DOH:-1}
CARGA_MAX=${CARGA_MAX:-1.5}
dnscrypt=$trabalho/opt/dnscrypt/usr/sbin/dnscrypt-proxy

[ "$(id -u)" = 0 ] || { echo "run as root (network namespace, port 443)" >&2; exit 1; }
for c in dnsperf dnsdist h2load dnss dig openssl python3 unshare ip; do
  command -v "$c" >/dev/null || { echo "missing $c: run $aqui/preparar.sh" >&2; exit 1; }
done
respondedor=$build/bench/dns/respondedor
[ -x "$respondedor" ] ||
  { echo "missing $respondedor: cmake --build $build --target respondedor" >&2; exit 1; }
case " $SISTEMAS " in
  *" tessora "*) [ -x "$tessora" ] ||
    { echo "missing $tessora: cmake --preset linux-release -B $build &&" \
        "cmake --build $build --target tessora-dns" >&2; exit 1; } ;;
esac
case " $SISTEMAS " in
  *" dnscrypt "*) [ -x "$dnscrypt" ] || { echo "missing dnscrypt-proxy: run $aqui/preparar.sh" >&2; exit 1; } ;;
esac

if [ -z "${TESSORA_BENCH_NS:-}" ]; then
  exec unshare --net env TESSORA_BENCH_NS=1 bash "$0" "$@"
fi
ip link set lo up

# ---- Work folder and the upstream -----------------------------------------------------------

mkdir -p "$trabalho/resultados"
saida=$trabalho/resultados/$(date +%Y%m%d-%H%M%S)
logs=$saida/logs
mkdir -p "$logs"
ln -sfn "$saida" "$trabalho/resultados/ultimo"
medidas=$saida/medidas.tsv
printf 'sistema\tcarga\ttransporte\ttipo\trep\tqps\tperda_pct\tp50_ms\tp99_ms\tcpu_us\trss_kb\tprivado_kb\n' >"$medidas"

# shellcheck source=ambiente.sh
. "$aqui/ambiente.sh"

# ---- Processes ------------------------------------------------------------------------------

declare -A pid porta
porta=([tessora]=5300 [dnsdist]=5301 [dnscrypt]=5302 [dnss]=5303 [tessora2]=5304 [limite]=5390)
pid[upstream]=$(cat "$logs/upstream.pid")

# Starts a command in the background, its output in logs/NAME.log.
iniciar() {
  local nome=$1
  shift
  "$@" >"$logs/$nome.log" 2>&1 &
  pid[$nome]=$!
  nossos+=("$!")
}

# Waits until a DNS server on 127.0.0.1:PORT answers a name of the zone.
esperarDNS() {
  local i
  for i in $(seq 100); do
    dig @127.0.0.1 -p "$1" +time=1 +tries=1 +short "pronto$i.bench.test" 2>/dev/null |
      grep -q 192.0.2.1 && return 0
    sleep 0.2
  done
  return 1
}

cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }  # user + system, in clock ticks
rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
privado() { awk '/^Private_(Clean|Dirty)/ {s += $2} END {print s}' "/proc/$1/smaps_rollup"; }
hz=$(getconf CLK_TCK)

iniciar limite "$respondedor" 127.0.0.1 "${porta[limite]}"
esperarDNS "${porta[limite]}" || { echo "the bare responder did not answer" >&2; exit 1; }


# The server stamp of a DoH resolver (type 2): no properties, its address, no certificate hashes,
# its host name and path.
carimboDoH() {
  python3 -c 'import base64, struct
c = lambda b: bytes([len(b)]) + b
s = b"\x02" + struct.pack("<Q", 0) + c(b"127.0.0.2") + b"\x00" + c(b"dns.tessora.test") + c(b"/dns-query")
print("sdns://" + base64.urlsafe_b64encode(s).decode().rstrip("="))'
}

iniciarSistema() {
  local s=$1 p=${porta[$1]} exe
  case $s in
    tessora | tessora2)
      exe=$tessora
      [ "$s" = tessora2 ] && exe=${TESSORA_DNS2:?set TESSORA_DNS2 to the second tessora-dns}
      iniciar "$s" "$exe" --listen "127.0.0.1:$p" --doh-url https://dns.tessora.test/dns-query \
        --pin 127.0.0.2 --ca "$ca/ca.pem"
      ;;
    dnsdist)
      sed -e "s|@PORTA@|$p|" -e "s|@CA@|$ca/ca.pem|" "$aqui/conf/dnsdist.lua" >"$trabalho/conf/dnsdist.lua"
      iniciar dnsdist dnsdist --supervised --disable-syslog -C "$trabalho/conf/dnsdist.lua"
      ;;
    dnscrypt)
      sed -e "s|@PORTA@|$p|" -e "s|@CARIMBO@|$(carimboDoH)|" -e "s|@LOG@|$saida/logs/dnscrypt-proprio.log|" \
        "$aqui/conf/dnscrypt-proxy.toml" >"$trabalho/conf/dnscrypt-proxy.toml"
      # Go takes its trusted roots from SSL_CERT_FILE.
      iniciar dnscrypt env SSL_CERT_FILE="$ca/ca.pem" "$dnscrypt" -config "$trabalho/conf/dnscrypt-proxy.toml"
      ;;
    dnss)
      iniciar dnss dnss --enable_dns_to_https --dns_listen_addr="127.0.0.1:$p" \
        --https_upstream=https://dns.tessora.test/dns-query --https_client_cafile="$ca/ca.pem" \
        --fallback_upstream=127.0.0.2:53 --enable_cache=true
      ;;
    *)
      echo "unknown system $s" >&2
      exit 2
      ;;
  esac
  esperarDNS "$p" || { echo "$s did not answer on 127.0.0.1:$p (see $saida/logs/$s.log)" >&2; exit 1; }
}
cd "$trabalho"
for s in $SISTEMAS; do iniciarSistema "$s"; done

# ---- Measuring ------------------------------------------------------------------------------

# The query file and dnsperf's extra options for a workload; misses get names never asked before,
# in a file of their own for each run.
arquivoCarga() { # CARGA QUANTAS
  case $1 in
    acertos) echo "$dados/acertos.txt" ;;
    mistura) echo "$dados/mistura.txt" ;;
    falhas)
      python3 "$aqui/dados.py" unicos "$(date +%s%N)" "$2" "$dados/unicos.txt"
      echo "$dados/unicos.txt -n 1"
      ;;
  esac
}

campo() { sed -n "s/^ *$1: *\([0-9.]*\).*/\1/p" "$2" | head -1; }

registrar() { # SISTEMA CARGA TRANSPORTE TIPO QPS PERDA P50 P99 CPU RSS PRIVADO
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$rep" "$5" "$6" "$7" "$8" \
    "$9" "${10}" "${11}" >>"$medidas"
}

# One closed-loop run and one run at TAXA queries per second of dnsperf against PORT; CPU time is
# the server's, per answered query.
medirDNS() { # SISTEMA CARGA TRANSPORTE PORTA PID
  local s=$1 carga=$2 tr=$3 p=$4 alvo=$5 arq log antes enviadas perdidas qps cpuq
  read -r -a arq <<<"$(arquivoCarga "$carga" $((60000 * DUR)))"
  log=$saida/logs/$s-$carga-$tr-$rep-vazao.log
  antes=$(cpu "$alvo")
  timeout $((DUR + 30)) dnsperf -m "$tr" -s 127.0.0.1 -p "$p" -d "${arq[0]}" "${arq[@]:1}" \
    -l "$DUR" -c 16 -q 256 -t 2 >"$log" 2>&1 || true
  enviadas=$(campo 'Queries sent' "$log")
  perdidas=$(campo 'Queries lost' "$log")
  qps=$(campo 'Queries per second' "$log")
  cpuq=$(awk -v a="$antes" -v d="$(cpu "$alvo")" -v hz="$hz" -v n="$(campo 'Queries completed' "$log")" \
    'BEGIN { if (n > 0) printf "%.1f", (d - a) / hz * 1e6 / n; else print "NA" }')
  registrar "$s" "$carga" "$tr" vazao "${qps:-0}" \
    "$(awk -v e="${enviadas:-0}" -v l="${perdidas:-0}" 'BEGIN { if (e > 0) printf "%.3f", 100 * l / e; else print "NA" }')" \
    NA NA "$cpuq" NA NA

  read -r -a arq <<<"$(arquivoCarga "$carga" $((TAXA * DUR + 5000)))"
  log=$saida/logs/$s-$carga-$tr-$rep-latencia.log
  timeout $((DUR + 30)) dnsperf -m "$tr" -s 127.0.0.1 -p "$p" -d "${arq[0]}" "${arq[@]:1}" \
    -l "$DUR" -Q "$TAXA" -c 8 -q 2000 -t 2 -v >"$log" 2>&1 || true
  enviadas=$(campo 'Queries sent' "$log")
  perdidas=$(campo 'Queries lost' "$log")
  # Answered queries only: a lost query has no latency.
  read -r p50 p99 <<<"$(awk '/^> [A-Z]+ / && $NF ~ /^[0-9.]+$/ {print $NF * 1000}' "$log" | sort -n |
    awk '{v[NR] = $1} END { if (NR == 0) { print "NA NA"; exit }
         a = int(NR * 0.5); b = int(NR * 0.99); if (a < 1) a = 1; if (b < 1) b = 1
         printf "%.3f %.3f\n", v[a], v[b] }')"
  registrar "$s" "$carga" "$tr" latencia "$(campo 'Queries per second' "$log")" \
    "$(awk -v e="${enviadas:-0}" -v l="${perdidas:-0}" 'BEGIN { if (e > 0) printf "%.3f", 100 * l / e; else print "NA" }')" \
    "$p50" "$p99" NA NA NA
  # dnsperf -v writes a line per query: keep only the summary.
  sed -i '/^> /d' "$log"
}

# The upstream alone over DoH (HTTP/2): capacity with 16 connections of 16 streams, then latency
# with 8 connections at TAXA requests per second in all.
medirDoH() {
  local log=$saida/logs/doh-$rep-vazao.log antes rps feitos total
  local h2=(-d "$dados/consulta.bin" -H 'content-type: application/dns-message'
    --connect-to=127.0.0.2:443 https://dns.tessora.test/dns-query)
  antes=$(cpu "${pid[upstream]}")
  timeout $((DUR + 30)) h2load -D "$DUR" -c 16 -m 16 -t 1 "${h2[@]}" >"$log" 2>&1 || true
  rps=$(sed -n 's/.*finished in [0-9.]*s, \([0-9.]*\) req\/s.*/\1/p' "$log")
  total=$(sed -n 's/^requests: \([0-9]*\) total.*/\1/p' "$log")
  feitos=$(sed -n 's/.* \([0-9]*\) succeeded.*/\1/p' "$log")
  registrar doh hit doh vazao "${rps:-0}" \
    "$(awk -v t="${total:-0}" -v f="${feitos:-0}" 'BEGIN { if (t > 0) printf "%.3f", 100 * (t - f) / t; else print "NA" }')" \
    NA NA "$(awk -v a="$antes" -v d="$(cpu "${pid[upstream]}")" -v hz="$hz" -v n="${feitos:-0}" \
      'BEGIN { if (n > 0) printf "%.1f", (d - a) / hz * 1e6 / n; else print "NA" }')" NA NA
  log=$saida/logs/doh-$rep-latencia.log
  timeout $((DUR + 30)) h2load -D "$DUR" -c 8 -m 8 -t 1 --rps=$((TAXA / 8)) --log-file="$log.pedidos" \
    "${h2[@]}" >"$log" 2>&1 || true
  rps=$(sed -n 's/.*finished in [0-9.]*s, \([0-9.]*\) req\/s.*/\1/p' "$log")
  # The log has one line per request: start, status, duration in microseconds.
  read -r p50 p99 <<<"$(awk '$2 == 200 {print $3 / 1000}' "$log.pedidos" | sort -n |
    awk '{v[NR] = $1} END { if (NR == 0) { print "NA NA"; exit }
         a = int(NR * 0.5); b = int(NR * 0.99); if (a < 1) a = 1; if (b < 1) b = 1
         printf "%.3f %.3f\n", v[a], v[b] }')"
  rm -f "$log.pedidos"
  registrar doh hit doh latencia "${rps:-0}" 0 "$p50" "$p99" NA NA NA
}

memoria() { # SISTEMA PID
  registrar "$1" - - memoria NA NA NA NA NA "$(rss "$2")" "$(privado "$2")"
}

# Waits for the machine to go quiet: other work on the 2 cores moves every figure.
for _ in $(seq 90); do
  awk -v m="$CARGA_MAX" '{ exit !($1 < m) }' /proc/loadavg && break
  echo "load average $(cut -d' ' -f1 /proc/loadavg) >= $CARGA_MAX: waiting" >&2
  sleep 10
done

{
  echo "# $(date -Is), $(nproc) cores, DUR=$DUR REPS=$REPS TAXA=$TAXA FIOS_DOH=$FIOS_DOH"
  echo "# tessora: $tessora ($(git -C "$raiz" rev-parse --short HEAD 2>/dev/null || echo '?'))"
  [ -n "${TESSORA_DNS2:-}" ] && echo "# tessora2: $TESSORA_DNS2"
  dnsdist --version | head -1
  dnsperf -h 2>&1 | grep Version
  h2load --version
  [ -x "$dnscrypt" ] && echo "dnscrypt-proxy $("$dnscrypt" -version)"
  dpkg-query -W dnss dnsdist dnsperf nghttp2-client 2>/dev/null
} >"$saida/versoes.txt"

for rep in $(seq "$REPS"); do
  echo "== repetition $rep of $REPS ($(date +%T), load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2
  echo "$rep $(cut -d' ' -f1-3 /proc/loadavg)" >>"$saida/carga.txt"
  medirDoH
  for tr in $TRANSPORTES; do
    medirDNS limite acertos "$tr" "${porta[limite]}" "${pid[limite]}"
  done
  for carga in $CARGAS; do
    for tr in $TRANSPORTES; do
      # Interleaved, so that a noisy moment of the machine falls on every proxy alike.
      for s in $SISTEMAS; do
        medirDNS "$s" "$carga" "$tr" "${porta[$s]}" "${pid[$s]}"
        echo "   $s $carga $tr: $(tail -2 "$medidas" | cut -f6-10 | tr '\t\n' ' ')" >&2
      done
    done
  done
  for s in $SISTEMAS; do memoria "$s" "${pid[$s]}"; done
done
rm -f "$dados/unicos.txt"
# Which HTTP versions the upstream was asked over, all systems together (h2load included).
dnsdist -C "$trabalho/conf/upstream.lua" -c -e 'showDOHFrontends()' >"$saida/doh.txt" 2>&1 || true

python3 "$aqui/tabela.py" "$medidas" | tee "$saida/tabela.txt"
echo "results: $saida" >&2
