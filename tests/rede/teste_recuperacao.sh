#!/bin/bash
# A connection to the online service that dies without a word: the HTTP/2 connections that
# tessora-dns holds are cut off by dropping their packets (nftables, by each one's local port),
# and the next query, and nearly all of the next 200, are still answered within 2 s, on new
# connections. Prints the figures.
. "$(dirname "$0")/lib.sh"
entrar_namespace "$@"
preparar_rede "$1"

# The local ports of the proxy's established connections to the stand-in.
portas_conexoes() {
  ss -tnH state established dst 127.0.0.2 dport = :443 | awk '{ n = split($3, p, ":"); print p[n] }'
}

# Sends N queries for names never asked before, one every INTERVALO seconds, over UDP; prints
# "answered-within-2s total p50-ms p99-ms max-ms" (an unanswered query counts as 2000 ms).
rajada() {
  python3 - "$1" "$2" "$3" <<'PY'
import random, socket, struct, sys, time
n, intervalo, prefixo = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setblocking(False)
enviadas, tempos = {}, {}
def consulta(i, nome):
    q = struct.pack(">HHHHHH", i, 0x0100, 1, 0, 0, 0)
    for rotulo in nome.split("."):
        q += bytes([len(rotulo)]) + rotulo.encode()
    return q + b"\x00" + struct.pack(">HH", 1, 1)
def receber():
    while True:
        try:
            r = s.recv(4096)
        except BlockingIOError:
            return
        i = struct.unpack(">H", r[:2])[0]
        if i in enviadas and i not in tempos and (r[3] & 0x0F) == 0:
            tempos[i] = time.monotonic() - enviadas[i]
inicio = time.monotonic()
for i in range(1, n + 1):
    while time.monotonic() < inicio + (i - 1) * intervalo:
        receber()
        time.sleep(0.001)
    s.sendto(consulta(i, f"{prefixo}-{i}.exemplo.test"), ("127.0.0.1", 53))
    enviadas[i] = time.monotonic()
fim = time.monotonic() + 2.5
while time.monotonic() < fim and len(tempos) < n:
    receber()
    time.sleep(0.001)
medidas = sorted(min(tempos.get(i, 2.0), 2.0) for i in enviadas)
dentro = sum(1 for i in enviadas if tempos.get(i, 9) < 2.0)
ms = lambda x: f"{x * 1000:.0f}"
print(dentro, n, ms(medidas[n // 2]), ms(medidas[min(n - 1, n * 99 // 100)]), ms(medidas[-1]))
PY
}

verificar "stand-in started" standin_iniciar
verificar "tessora-dns listens" tessora_dns_iniciar
# Enough forwards for the proxy to time them: its deadline then comes from these (1 s here).
aquecimento=$(rajada 60 0.01 aquece)
verificar_igual "warm-up answered" 60 "$(cut -d' ' -f1 <<<"$aquecimento")"

mapfile -t portas < <(portas_conexoes)
nota "connections to the stand-in: ${#portas[@]} (local ports ${portas[*]})"
verificar "at least one HTTP/2 connection open" test "${#portas[@]}" -ge 1
nft add table inet recuperacao
nft add chain inet recuperacao saida '{ type filter hook output priority 0; }'
for p in "${portas[@]}"; do
  nft add rule inet recuperacao saida tcp sport "$p" drop
  nft add rule inet recuperacao saida tcp dport "$p" drop
done

inicio=$(date +%s%N)
resposta=$(consultar depois-do-corte.exemplo.test)
nota "first query after the cut: $resposta in $((($(date +%s%N) - inicio) / 1000000)) ms"
verificar_igual "the next query is answered within 2 s" "NOERROR 192.0.2.1" "$resposta"

read -r dentro total p50 p99 maximo <<<"$(rajada 200 0.05 seguinte)"
nota "200 queries over 10 s after the cut: $dentro within 2 s; p50 $p50 ms, p99 $p99 ms, max $maximo ms"
verificar "at least 99 % of them within 2 s" test "$((dentro * 100))" -ge "$((total * 99))"

mapfile -t depois < <(portas_conexoes)
nota "connections now: local ports ${depois[*]}"
for p in "${portas[@]}"; do
  verificar "the cut connection $p is no longer in use" eval "! printf '%s\n' ${depois[*]} | grep -qx $p"
done
concluir
