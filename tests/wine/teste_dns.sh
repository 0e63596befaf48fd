#!/bin/bash
# DNS through the real service under Wine: dig on 127.0.0.1:53 and [::1]:53, over UDP and TCP,
# answered through the stand-in's DNS-over-HTTPS resolver; what reached the resolver; the answer
# cache; SERVFAIL while the resolver fails, and no failure kept; [::1]:53 still answering in direct
# mode.
. "$(dirname "$0")/lib.sh"
entrar_namespace "$@"
preparar_wine "$1"
standin_iniciar || exit 1
instalar_tessora
log=$(caminho_unix "$TESSORA_DADOS_SERVICO")/tessora.log
linha_data='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'

# consultar SERVIDOR NOME udp|tcp: one A query; sets STATUS (dig's status word) and RESPOSTA (the
# answer section as "name type address" lines). dig drops a reply whose identifier is not the
# one it sent, so an answer at all means the proxy put the client's identifier back.
consultar() {
  local transporte=+notcp
  [ "$3" = tcp ] && transporte=+tcp
  dig "@$1" "$2" A "$transporte" +time=5 +tries=1 >"$TESSORA_TMP/dig.txt" 2>&1
  STATUS=$(sed -n 's/.*status: \([A-Z]*\),.*/\1/p' "$TESSORA_TMP/dig.txt")
  RESPOSTA=$(awk '/^;; ANSWER SECTION:/ {s = 1; next} /^$/ {s = 0} s {print $1, $4, $5}' \
    "$TESSORA_TMP/dig.txt")
}

# The DoH requests the stand-in received, one line each: the request's shape, then what its body
# says (identifier and first question).
pedidos_doh() {
  standin_listar /dns-query metodo versao sni autoridade h:content-type h:accept corpo_hex |
    python3 -c '
import sys
for linha in sys.stdin:
    *forma, corpo = linha.rstrip("\n").split("\t")
    m = bytes.fromhex(corpo)
    ident = int.from_bytes(m[0:2], "big")        # bytes 0-1: identifier
    qdcount = int.from_bytes(m[4:6], "big")      # bytes 4-5: QDCOUNT
    pos, rotulos = 12, []                        # the question name, label by label
    while m[pos]:
        rotulos.append(m[pos + 1:pos + 1 + m[pos]].decode())
        pos += 1 + m[pos]
    qtype = int.from_bytes(m[pos + 1:pos + 3], "big")  # after the root label: QTYPE
    nome = ".".join(rotulos)
    print(*forma, f"id={ident} qd={qdcount} {nome} tipo={qtype}")
'
}
forma_doh="POST 2 dns.tessora.test dns.tessora.test application/dns-message application/dns-message"

verificar "sc create" servico_criar Tessora "\"$TESSORA_EXE\" servico"
verificar "net start" servico_iniciar Tessora
verificar "RUNNING" servico_esperar Tessora RUNNING 60

# ---- Each listener, through the resolver ----
casos=("127.0.0.1 udp udp4" "127.0.0.1 tcp tcp4" "::1 udp udp6" "::1 tcp tcp6")
esperados=
for caso in "${casos[@]}"; do
  read -r servidor transporte rotulo <<<"$caso"
  consultar "$servidor" "$rotulo.exemplo.test" "$transporte"
  verificar_igual "$transporte $servidor: the resolver's answer" \
    "NOERROR|$rotulo.exemplo.test. A 192.0.2.1" "$STATUS|$RESPOSTA"
  esperados+="$forma_doh id=0 qd=1 $rotulo.exemplo.test tipo=1"$'\n'
done
verificar_igual "one DoH POST per query, over HTTP/2 to dns.tessora.test, identifier 0" \
  "${esperados%$'\n'}" "$(pedidos_doh)"

# ---- The cache: one answer for every listener, whatever the letter case ----
consultar ::1 UDP4.Exemplo.TEST tcp
verificar_igual "a repeated query is answered" "NOERROR|udp4.exemplo.test. A 192.0.2.1" \
  "$STATUS|$RESPOSTA"
verificar_igual "a repeated query is answered from the cache: no new DoH request" 4 \
  "$(standin_contar /dns-query)"

# ---- The resolver fails ----
standin PUT /doh '{"status":503}'
consultar 127.0.0.1 falha.exemplo.test udp
verificar_igual "the resolver answers 503: SERVFAIL" "SERVFAIL|" "$STATUS|$RESPOSTA"
verificar_igual "the failed query did reach the resolver" 5 "$(standin_contar /dns-query)"
standin DELETE /doh
consultar 127.0.0.1 falha.exemplo.test udp
verificar_igual "the resolver back: the same query is answered (no failure was kept)" \
  "NOERROR|falha.exemplo.test. A 192.0.2.1" "$STATUS|$RESPOSTA"

verificar "net stop" servico_parar Tessora
verificar "STOPPED" servico_esperar Tessora STOPPED 60

# ---- Direct mode: [::1]:53 still answers ----
python3 -c '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
time.sleep(600)' &
ocupante=$!
until ss -Hlun "sport = :53" | grep -q 127.0.0.1:53; do sleep 0.1; done
: >"$log"
verificar "net start with 127.0.0.1:53 taken" servico_iniciar Tessora
verificar "RUNNING in direct mode" servico_esperar Tessora RUNNING 60
verificar "direct mode, as the log says" \
  grep -Eq "^$linha_data Tessora 1\.2\.0 ativo \(modo direto\)" <(tr -d '\r' <"$log")
standin DELETE /pedidos
for transporte in udp tcp; do
  consultar ::1 "direto-$transporte.exemplo.test" "$transporte"
  verificar_igual "direct mode, $transporte [::1]:53: the resolver's answer" \
    "NOERROR|direto-$transporte.exemplo.test. A 192.0.2.1" "$STATUS|$RESPOSTA"
done
verificar_igual "direct mode: both through the resolver" 2 "$(standin_contar /dns-query)"
verificar "net stop in direct mode" servico_parar Tessora
verificar "STOPPED after direct mode" servico_esperar Tessora STOPPED 60
kill "$ocupante"

concluir
