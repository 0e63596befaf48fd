#!/bin/bash
# Figures of the HTTPS client against a local HTTP/2 server (Debian's nghttpd), beside h2load's
# figure for the same server as the ceiling. Prints figures only; nothing is asserted.
#
#   bench/http/medir.sh BUILD_DIR [REQUESTS]
#
# BUILD_DIR is a build of the linux-release preset with the target tessora_bench_http built.
set -euo pipefail

raiz=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: $0 BUILD_DIR [REQUESTS]}
pedidos=${2:-20000}
bench="$build/bench/http/tessora_bench_http"
[ -x "$bench" ] || { echo "missing $bench: build the target tessora_bench_http" >&2; exit 1; }
if ! command -v nghttpd >/dev/null || ! command -v h2load >/dev/null; then
  echo "needs nghttpd (nghttp2-server) and h2load (nghttp2-client)" >&2
  exit 1
fi

tmp=$(mktemp -d)
trap 'kill "$servidor" 2>/dev/null || true; rm -rf "$tmp"' EXIT
"$raiz/tools/standin/ca.sh" "$tmp/ca" >/dev/null
mkdir "$tmp/www"
# A DNS query for exemplo.test, type A: the answer body is the same bytes, which is all the
# client needs from the server here.
printf '\x00\x00\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x07exemplo\x04test\x00\x00\x01\x00\x01' \
  >"$tmp/consulta.bin"
cp "$tmp/consulta.bin" "$tmp/www/dns-query"

porta=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
nghttpd -a 127.0.0.1 -d "$tmp/www" "$porta" "$tmp/ca/servidor.key" "$tmp/ca/servidor.pem" \
  >"$tmp/nghttpd.log" 2>&1 &
servidor=$!
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$porta") 2>/dev/null && break
  sleep 0.1
done

echo "# $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "# h2load, 1 connection, 100 streams (the server's ceiling):"
h2load -n "$pedidos" -c 1 -m 100 -d "$tmp/consulta.bin" -H 'content-type: application/dns-message' \
  "https://127.0.0.1:$porta/dns-query" | grep -E 'finished in'
echo "# tessora_bench_http, POSTs of a DNS query to dns.tessora.test pinned at 127.0.0.1:"
for c in 1 10 100 1000; do
  "$bench" "https://dns.tessora.test:$porta/dns-query" --ca "$tmp/ca/ca.pem" \
    --fixar dns.tessora.test=127.0.0.1 --pedidos "$pedidos" --concorrencia "$c"
done
