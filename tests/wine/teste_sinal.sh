#!/bin/bash
# Heartbeats of the real service under Wine, as the stand-in's agent API receives them: "iniciou"
# at start and "parado" at stop for a linked computer, "atualizando" when the update marker is
# there at stop, none at all when unlinked; a refused heartbeat's log line, and never the token in
# the log.
. "$(dirname "$0")/lib.sh"
entrar_namespace "$@"
preparar_wine "$1"
standin_iniciar || exit 1
instalar_tessora
dados=$(caminho_unix "$TESSORA_DADOS_SERVICO")
mkdir -p "$dados"
token=tok-e2e-4f1c9a7b
linha_data='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'

# One line per heartbeat received: the request's shape and headers, then its body as sent.
sinais() {
  standin_listar /agent/ metodo caminho versao sni autoridade h:authorization h:user-agent \
    h:content-type corpo
}
sinal() { # MOTIVO PROTEGIDO: the line of one heartbeat
  printf 'POST\t/agent/heartbeat\t2\tapi.tessora.test\tapi.tessora.test\tBearer %s\tTessoraWindows/1.2.0\tapplication/json\t{"motivo":"%s","protegido":%s,"versao":"1.2.0"}' \
    "$token" "$1" "$2"
}
iniciar() {
  servico_iniciar Tessora && servico_esperar Tessora RUNNING 60
}
parar() {
  servico_parar Tessora && servico_esperar Tessora STOPPED 60
}

# No adapter in the namespace but the loopback, which is never listed: every pass succeeds and
# the proxy is healthy, so the computer counts as protected.
printf '{\n  "token": "%s",\n  "dono": "Dona do Teste"\n}' "$token" >"$dados/estado.json"
verificar "sc create" servico_criar Tessora "\"$TESSORA_EXE\" servico"

# ---- Linked: start and stop ----
verificar "start, linked" iniciar
verificar "the start heartbeat arrives" standin_esperar /agent/ 1 20
verificar "stop" parar
verificar_igual "\"iniciou\" protected, then \"parado\" never protected: exact requests" \
  "$(sinal iniciou true)"$'\n'"$(sinal parado false)" "$(sinais)"

# ---- Update marker at stop; the start heartbeat refused, its error echoing the token ----
standin DELETE /pedidos
standin POST /roteiro "{\"caminho\":\"/agent/heartbeat\",\"status\":401,
  \"cabecalhos\":{\"content-type\":\"application/json\"},\"corpo\":\"{\\\"erro\\\":\\\"Token $token recusado.\\\"}\"}"
: >"$dados/tessora.log"
verificar "start, linked again" iniciar
verificar "the refused start heartbeat arrives" standin_esperar /agent/ 1 20
touch "$dados/atualizando.flag"
verificar "stop with the update marker" parar
verificar_igual "\"iniciou\", then \"atualizando\" with the protection of the moment" \
  "$(sinal iniciou true)"$'\n'"$(sinal atualizando true)" "$(sinais)"
verificar "the update marker is gone" test ! -e "$dados/atualizando.flag"
log=$(tr -d '\r' <"$dados/tessora.log")
# The heartbeat runs on a task of its own: its line may come before or after the start line.
verificar "the refused heartbeat: a log line with the server's message, the token masked" \
  grep -Eqx "$linha_data sinal \(iniciou\): Token \*\*\* recusado\." <<<"$log"
verificar_igual "the log: the start line and that line only" 2 "$(wc -l <<<"$log")"
# shellcheck disable=SC2016 # expanded by eval, when the check runs
verificar "the token never reaches the log" eval '! grep -qF "$token" <<<"$log"'

# ---- Unlinked ----
standin DELETE /pedidos
printf '{}' >"$dados/estado.json"
: >"$dados/tessora.log"
verificar "start, unlinked" iniciar
# A linked start heartbeat arrives about half a second after RUNNING is seen: 3 seconds is ample
# time for one that is wrongly sent.
sleep 3
touch "$dados/atualizando.flag"
verificar "stop, unlinked, with the update marker" parar
verificar_igual "unlinked: no heartbeat at all" 0 "$(standin_contar /agent/)"
verificar "unlinked: the log holds the start line" \
  grep -Eqx "$linha_data Tessora 1\.2\.0 ativo \(modo local\)" "$dados/tessora.log"
verificar_igual "unlinked: the log holds that line only" 1 "$(tr -d '\r' <"$dados/tessora.log" | wc -l)"
verificar "the update marker is consumed all the same" test ! -e "$dados/atualizando.flag"

verificar "sc delete" servico_apagar Tessora
concluir
