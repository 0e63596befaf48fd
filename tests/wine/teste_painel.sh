#!/bin/bash
# The real service's local panel under Wine, reached with curl inside the suite's namespace: the
# pages and the status on 127.0.0.1:48653, the Host and origin checks, a link refused by the
# stand-in's agent API and one accepted (the state file, the "iniciou" heartbeat with the new
# token, and the DNS proxy forwarding to the account's DNS-over-HTTPS URL from its next query),
# and a request whose headers never end.
. "$(dirname "$0")/lib.sh"
entrar_namespace "$@"
preparar_wine "$1"
standin_iniciar || exit 1
instalar_tessora
dados=$(caminho_unix "$TESSORA_DADOS_SERVICO")
mkdir -p "$dados"
printf '{}' >"$dados/estado.json"
painel=http://127.0.0.1:48653
fonte=$(cd "$(dirname "$0")/../.." && pwd)

iniciar() { servico_iniciar Tessora && servico_esperar Tessora RUNNING 60; }
parar() { servico_parar Tessora && servico_esperar Tessora STOPPED 60; }
esperar_painel() {
  local inicio=$SECONDS
  until curl -s -o /dev/null "$painel/api/status"; do
    [ $((SECONDS - inicio)) -lt 30 ] || return 1
    sleep 0.2
  done
}
# curl ARGS...: the body, then "STATUS<TAB>CONTENT-TYPE" on a line of its own (every body of the
# panel ends with a line feed).
pedir() { curl -s -w "%{http_code}\t%{content_type}" "$@"; }
corpo() { sed '$d' <<<"$1"; }
linha_final() { tail -n1 <<<"$1"; }
vincular() { # BODY [extra curl args]: the answer to a link POST
  local c=$1
  shift
  pedir -X POST -H 'Content-Type: application/json' --data-binary "$c" "$@" "$painel/api/vincular"
}

verificar "sc create" servico_criar Tessora "\"$TESSORA_EXE\" servico"
verificar "start, unlinked" iniciar
verificar "the panel answers on 127.0.0.1:48653" esperar_painel

# ---- Pages, font and status ----
curl -s -D "$TESSORA_TMP/cab.txt" -o "$TESSORA_TMP/pagina.html" "$painel/"
verificar "\"/\" is the panel page, byte for byte" cmp -s "$TESSORA_TMP/pagina.html" \
  "$fonte/assets/painel/painel.html"
cab=$(tr -d '\r' <"$TESSORA_TMP/cab.txt")
verificar_contem "the page headers: type" "Content-Type: text/html; charset=utf-8" "$cab"
verificar_contem "the page headers: no-store" "Cache-Control: no-store" "$cab"
verificar_contem "the page headers: no frames" "X-Frame-Options: DENY" "$cab"
curl -s -o "$TESSORA_TMP/desinstalar.html" -X PUT "$painel/desinstalar"
verificar "\"/desinstalar\" to any method is the uninstall page" cmp -s \
  "$TESSORA_TMP/desinstalar.html" "$fonte/assets/painel/desinstalar.html"
r=$(curl -s -o "$TESSORA_TMP/fonte.ttf" -w '%{http_code}\t%{content_type}' "$painel/fonte.ttf")
verificar_igual "the font: 200, font/ttf" $'200\tfont/ttf' "$r"
verificar "the font is a TrueType file" \
  bash -c "[ \"\$(head -c4 '$TESSORA_TMP/fonte.ttf' | od -An -tx1 | tr -d ' ')\" = 00010000 ]"
r=$(pedir "$painel/desinstalar/")
verificar_igual "a path of no route: 404 as plain text" \
  $'404 page not found\n404\ttext/plain; charset=utf-8' "$r"

r=$(pedir "$painel/api/status")
nota "status: $(corpo "$r")"
verificar_igual "status: 200 JSON" $'200\tapplication/json' "$(linha_final "$r")"
verificar "status, unlinked: the seven members and the suggested name" grep -Eqx \
  '\{"dono":"","modo":"local","nome":"","nomeSugerido":"Computador [^"]+","problemas":\[("[^"]*"(,"[^"]*")*)?\],"protegido":(true|false),"versao":"1\.2\.0","vinculado":false\}' \
  <<<"$(corpo "$r")"

# ---- Who may ask ----
r=$(pedir -H 'Host: mal.example:48653' "$painel/api/status")
verificar_igual "another site's name for this address: 421" "421" "$(linha_final "$r" | cut -f1)"
r=$(vincular '{"codigo":"123456"}' -H 'Origin: http://mal.example')
verificar_igual "a link from another site's page: 403 Pedido recusado." \
  $'{"erro":"Pedido recusado."}\n403\tapplication/json' "$r"
r=$(pedir "$painel/api/vincular")
verificar_igual "GET of an action: 403" "403" "$(linha_final "$r" | cut -f1)"
verificar_igual "no link request reached the agent API" 0 "$(standin_contar /agent/vincular)"

# ---- A link the server refuses ----
standin POST /roteiro '{"caminho":"/agent/vincular","status":400,
  "cabecalhos":{"content-type":"application/json"},"corpo":"{\"erro\":\"Código inválido ou vencido.\"}"}'
r=$(vincular '{"codigo":"654321","nome":"Sala"}' -H "Origin: $painel")
verificar_igual "refused code: the server's message, unchanged" \
  $'{"erro":"Código inválido ou vencido."}\n400\tapplication/json' "$r"
verificar_igual "refused code: the state file is untouched" '{}' "$(cat "$dados/estado.json")"
r=$(vincular '{"codigo":"12345"}')
verificar_igual "a 5-digit code: refused before any request" \
  $'{"erro":"O código tem 6 números. Gere um no app do celular, em Perfil → Proteger um computador."}\n400\tapplication/json' \
  "$r"
verificar_igual "one link request reached the agent API" 1 "$(standin_contar /agent/vincular)"

# ---- A DNS query before linking goes to the default URL ----
dig +short +time=5 +tries=1 @127.0.0.1 antes.exemplo.test A >"$TESSORA_TMP/antes.txt"
verificar_igual "a query before linking is answered" 192.0.2.1 "$(cat "$TESSORA_TMP/antes.txt")"
verificar_igual "  through the default DNS-over-HTTPS URL" /dns-query \
  "$(standin_listar /dns-query url | tail -n1)"

# ---- A link the server accepts ----
standin DELETE /pedidos
standin POST /roteiro '{"caminho":"/agent/vincular","cabecalhos":{"content-type":"application/json"},
  "corpo":"{\"token\":\"tok-painel-9c2e\",\"dnsId\":\"dns-a77\",\"dohUrl\":\"https://dns.tessora.test/dns-query?conta=a77\",\"dono\":\"Dona do Teste\"}"}'
r=$(vincular '{"codigo":" 123456 ","nome":"Sala <b>\"2\"</b>"}' -H "Origin: $painel")
verificar_igual "accepted code: ok" $'{"ok":true}\n200\tapplication/json' "$r"
verificar_igual "the link request: trimmed code, name as typed" \
  '{"codigo":"123456","nome":"Sala \u003cb\u003e\"2\"\u003c/b\u003e","plataforma":"windows","versao":"1.2.0"}' \
  "$(standin_listar /agent/vincular corpo)"
estado=$(cat "$dados/estado.json")
nota "state file: $(tr -d '\n' <<<"$estado")"
for c in '"token": "tok-painel-9c2e"' '"dnsId": "dns-a77"' \
  '"dohUrl": "https://dns.tessora.test/dns-query?conta=a77"' '"dono": "Dona do Teste"'; do
  verificar_contem "the state file holds $c" "$c" "$estado"
done
verificar "the state file holds the link time with its offset" grep -Eq \
  '"vinculadoEm": "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})"' \
  <<<"$estado"
verificar "an \"iniciou\" heartbeat arrives" standin_esperar /agent/heartbeat 1 20
verificar_igual "  with the new token" $'Bearer tok-painel-9c2e\t{"motivo":"iniciou","protegido":true,"versao":"1.2.0"}' \
  "$(standin_listar /agent/heartbeat h:authorization corpo)"
r=$(pedir "$painel/api/status")
verificar "status, linked: the owner and the name as typed, escaped" grep -Fq \
  '"dono":"Dona do Teste","modo":"local","nome":"Sala \u003cb\u003e\"2\"\u003c/b\u003e"' \
  <<<"$(corpo "$r")"
verificar_contem "status, linked: vinculado" '"vinculado":true}' "$(corpo "$r")"

# ---- A linked computer is not linked again, and refused PINs wait ----
cp "$dados/estado.json" "$TESSORA_TMP/estado-vinculado.json"
standin DELETE /pedidos
standin POST /roteiro '{"caminho":"/agent/vincular","cabecalhos":{"content-type":"application/json"},
  "corpo":"{\"token\":\"tok-outro\",\"dnsId\":\"x\",\"dohUrl\":\"https://dns.tessora.test/dns-query\",\"dono\":\"Outra\"}"}'
r=$(vincular '{"codigo":"777777","nome":"Outro"}')
verificar_igual "relink by a program (no Origin): 400, uninstall with the PIN first" \
  $'{"erro":"Este computador já está vinculado a uma conta. Para vinculá-lo a outra conta, desinstale o Tessora com o PIN e instale de novo."}\n400\tapplication/json' \
  "$r"
verificar "relink: the state file is unchanged, byte for byte" \
  cmp -s "$dados/estado.json" "$TESSORA_TMP/estado-vinculado.json"
verificar_igual "relink: nothing reached the stand-in" 0 "$(standin_contar /agent/vincular)"
standin DELETE /roteiro >/dev/null

for _ in 1 2 3; do
  standin POST /roteiro '{"caminho":"/agent/desinstalar","status":403,
    "cabecalhos":{"content-type":"application/json"},"corpo":"{\"erro\":\"PIN incorreto.\"}"}' >/dev/null
done
pin() { pedir -X POST -H 'Content-Type: application/json' --data-binary "{\"pin\":\"$1\"}" "$painel/api/desinstalar"; }
r=$(pin 1111)
verificar_igual "first wrong PIN: the server's answer" $'{"erro":"PIN incorreto."}\n400\tapplication/json' "$r"
sleep 1.2 # the wait after one refusal is 1 s
r=$(pin 2222)
verificar_igual "second wrong PIN, after the wait: the server's answer" \
  $'{"erro":"PIN incorreto."}\n400\tapplication/json' "$r"
r=$(pin 3333)
verificar_igual "third wrong PIN, at once: answered here with when to try again" \
  $'{"erro":"PIN errado várias vezes. Tente de novo daqui a 2 segundos."}\n400\tapplication/json' "$r"
verificar_igual "  the third never reached the stand-in" 2 "$(standin_contar /agent/desinstalar)"
verificar "  and the service still runs" servico_esperar Tessora RUNNING 5

dig +short +time=5 +tries=1 @127.0.0.1 depois.exemplo.test A >"$TESSORA_TMP/depois.txt"
verificar_igual "a query after linking is answered" 192.0.2.1 "$(cat "$TESSORA_TMP/depois.txt")"
verificar_igual "  through the account's DNS-over-HTTPS URL" "/dns-query?conta=a77" \
  "$(standin_listar /dns-query url | tail -n1)"

# ---- A request whose headers never end is dropped ----
python3 - <<'PY' >"$TESSORA_TMP/lento.txt"
import socket, time
s = socket.create_connection(("127.0.0.1", 48653))
s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:48653\r\n")
s.settimeout(0.5)
inicio = time.monotonic()
# One header line every half second, each read well inside any per-read limit; a guard of 30 s.
while time.monotonic() - inicio < 30:
    try:
        s.sendall(b"X-Lento: a\r\n")
        if s.recv(1) is not None:
            break
    except socket.timeout:
        continue
    except OSError:
        break
print("derrubada" if time.monotonic() - inicio < 30 else "aberta")
PY
verificar_igual "headers that never end: the connection is dropped" derrubada "$(cat "$TESSORA_TMP/lento.txt")"
verificar "the panel still answers" curl -sf -o /dev/null "$painel/api/status"

verificar "stop" parar
log=$(tr -d '\r' <"$dados/tessora.log")
verificar_igual "the log holds only the start line" 1 "$(wc -l <<<"$log")"

# ---- The panel's port taken by another program ----
# The stopped service's process may still hold the port for a moment.
inicio=$SECONDS
while ss -Hltn "sport = :48653" | grep -q . && [ $((SECONDS - inicio)) -lt 30 ]; do sleep 0.2; done
python3 -c '
import socket, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # past the closed connections
s.bind(("127.0.0.1", 48653))
s.listen()
time.sleep(600)' &
ocupante=$!
until ss -Hltn "sport = :48653" | grep -q .; do sleep 0.1; done
: >"$dados/tessora.log"
verificar "port taken: the service starts all the same" iniciar
inicio=$SECONDS
until grep -q "painel: " "$dados/tessora.log" || [ $((SECONDS - inicio)) -ge 20 ]; do sleep 0.2; done
log=$(tr -d '\r' <"$dados/tessora.log")
nota "$(grep "painel: " <<<"$log")"
verificar "port taken: the log says so" grep -Eq \
  '^[0-9/]{10} [0-9:]{8} painel: listen tcp 127\.0\.0\.1:48653: .+' <<<"$log"
verificar "port taken: DNS is still answered" dig +short +time=5 +tries=1 @127.0.0.1 ocupada.exemplo.test A
verificar "stop" parar
kill "$ocupante"
verificar "sc delete" servico_apagar Tessora
concluir
