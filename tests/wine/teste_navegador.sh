#!/bin/bash
# The panel's two pages in headless Chromium against the real service under Wine, with the
# stand-in as the online service. Chromium runs inside the suite's namespace, where
# 127.0.0.1:48653 is the agent's panel, driven by tests/navegador/paginas.mjs with the control
# hook tests/navegador/controle-standin.mjs, in two runs:
#  1. the panel page ("Carregando…", the link view, a code refused with the stand-in's message
#     kept as plain text, a code accepted turning the page into the status view with the owner's
#     name and the typed name shown literally) and both pages' font, palette and layout; then,
#     here: the link requests, the "iniciou" heartbeat with the new token, the next DNS query
#     going to the account's DoH URL;
#  2. the uninstall page (a wrong PIN shows the stand-in's message; the right one shows
#     "Tessora removido"); then, here: that message came before the service was asked to stop,
#     the stop sent no heartbeat, and the service, every tessora.exe and both folders are gone.
# Screenshots of every view at 1280x800 and 390x844 go to ARTEFATOS (default
# build/artefatos/navegador-wine); the suite prints their paths.
. "$(dirname "$0")/lib.sh"
raiz=$(cd "$(dirname "$0")/../.." && pwd)
navegador=$raiz/tests/navegador
if [ "${TESSORA_WINE_NAMESPACE:-}" != 1 ]; then
  # Outside the namespace, where the registry is reachable: the driver's npm modules.
  if [ ! -f "$navegador/node_modules/.package-lock.json" ] ||
    [ "$navegador/package-lock.json" -nt "$navegador/node_modules/.package-lock.json" ]; then
    # --ignore-scripts: no install script runs, so nothing downloads a browser.
    (cd "$navegador" && npm ci --ignore-scripts --no-audit --no-fund >&2) || {
      echo "not ok - npm ci in tests/navegador"
      exit 1
    }
  fi
fi
entrar_namespace "$@"
preparar_wine "$1"
standin_iniciar || exit 1
instalar_tessora
dados=$(caminho_unix "$TESSORA_DADOS_SERVICO")
programa=$(caminho_unix 'C:\Program Files\Tessora')
mkdir -p "$dados"
printf '{}' >"$dados/estado.json"
consultar=$(caminho_windows "$TESSORA_BUILD/tests/wine/consultar-servico.exe")

artefatos=${ARTEFATOS:-$raiz/build/artefatos/navegador-wine}
mkdir -p "$artefatos"
rm -f "$artefatos"/*.png
export TESSORA_STANDIN ARTEFATOS=$artefatos BASE=http://127.0.0.1:48653
export CONTROLE=$navegador/controle-standin.mjs CHROMIUM=${CHROMIUM:-/usr/bin/chromium}
# What the accepted link gives the agent; the owner's name carries markup and quotes.
export VINCULO_TOKEN=tok-navegador-5d1f VINCULO_DOH='https://dns.tessora.test/dns-query?conta=nav5'
export VINCULO_DONO='Dona <i>Nav</i> & "Teste"'

esperar_painel() {
  local inicio=$SECONDS
  until curl -s -o /dev/null "$BASE/api/status"; do
    [ $((SECONDS - inicio)) -lt 30 ] || return 1
    sleep 0.2
  done
}

# paginas ROTULO CENARIOS: one run of the driver; each of its checks becomes one of this suite's,
# its other lines notes. Its output is kept in $TESSORA_TMP/paginas-ROTULO.txt.
paginas() {
  local rotulo=$1 saida=$TESSORA_TMP/paginas-$1.txt linha rc
  CENARIOS=$2 node "$navegador/paginas.mjs" >"$saida" 2>&1
  rc=$?
  while IFS= read -r linha; do
    case $linha in
      "ok    "*) _resultado 0 "browser: ${linha#ok    }" ;;
      "FALHA "*) _resultado 1 "browser: ${linha#FALHA }" ;;
      *) nota "${linha#\# }" ;;
    esac
  done <"$saida"
  verificar_igual "browser, $rotulo: the driver ran to its end and exited 0" "0 1" \
    "$rc $(grep -Ec '^paginas\.mjs: [0-9]+ passed, 0 failed' "$saida")"
}

# carimbar ARQUIVO SEGUNDOS: each complete line that ARQUIVO gains, prefixed with the moment it
# was seen (epoch ms), until a line reads "inexistente" or SEGUNDOS passed.
carimbar() {
  local arquivo=$1 limite=$2 inicio=$SECONDS vistas=0 total
  while [ $((SECONDS - inicio)) -lt "$limite" ]; do
    total=$(wc -l <"$arquivo")
    if [ "$total" -gt "$vistas" ]; then
      head -n "$total" "$arquivo" | tail -n +$((vistas + 1)) | tr -d '\r' |
        sed "s/^/$(date +%s%3N) /"
      vistas=$total
      head -n "$total" "$arquivo" | grep -q '^inexistente' && return 0
    fi
    sleep 0.02
  done
}

verificar "sc create" servico_criar Tessora "\"$TESSORA_EXE\" servico"
verificar "start, unlinked" servico_iniciar Tessora
verificar "RUNNING" servico_esperar Tessora RUNNING 60
verificar "the panel answers on 127.0.0.1:48653" esperar_painel

# ---- 1. The panel page: link refused, then accepted ----
paginas painel '^(panel: loading|both pages)'
vinculos=$(standin_listar /agent/vincular corpo)
nota "link requests: $(paste -sd'|' <<<"$vinculos")"
verificar_igual "two link requests reached the agent API" 2 "$(wc -l <<<"$vinculos")"
verificar_contem "  the refused one with its code" '"codigo":"654321"' "$(head -n1 <<<"$vinculos")"
verificar_contem "  the accepted one with its code and the name as typed" \
  '"codigo":"123456","nome":"Note \u003cb\u003edo\u003c/b\u003e \"Beto\""' "$(tail -n1 <<<"$vinculos")"
estado=$(cat "$dados/estado.json")
verificar_contem "the state file holds the new token" "\"token\": \"$VINCULO_TOKEN\"" "$estado"
verificar_contem "the state file holds the account's DoH URL" "\"dohUrl\": \"$VINCULO_DOH\"" "$estado"
verificar "an \"iniciou\" heartbeat arrives" standin_esperar /agent/heartbeat 1 20
verificar_contem "  with the new token" "$(printf 'Bearer %s\t{"motivo":"iniciou"' "$VINCULO_TOKEN")" \
  "$(standin_listar /agent/heartbeat h:authorization corpo | head -n1)"
standin DELETE /pedidos
dig +short +time=5 +tries=1 @127.0.0.1 navegador.exemplo.test A >"$TESSORA_TMP/dig.txt"
verificar_igual "a DNS query after the link is answered" 192.0.2.1 "$(cat "$TESSORA_TMP/dig.txt")"
verificar_igual "  through the account's DoH URL (every DoH request since)" "/dns-query?conta=nav5" \
  "$(standin_listar /dns-query url | sort -u | paste -sd' ')"

# ---- 2. The uninstall page: PIN refused, then accepted ----
standin DELETE /pedidos
sinal=$TESSORA_TMP/sinal
mkdir -p "$sinal"
# The hook signals just before the accepted PIN is typed; the service manager's view and the
# removal are watched from then on, and the hook waits for "pronto".
(
  inicio=$SECONDS
  until [ -e "$sinal/aceitar" ]; do
    [ $((SECONDS - inicio)) -lt 300 ] || exit 1
    sleep 0.1
  done
  wine "$consultar" Tessora acompanhar >"$TESSORA_TMP/acompanhar.txt" \
    2>"$TESSORA_TMP/acompanhar.erros" </dev/null &
  until [ -s "$TESSORA_TMP/acompanhar.txt" ]; do sleep 0.05; done
  carimbar "$TESSORA_TMP/acompanhar.txt" 90 >"$TESSORA_TMP/carimbos.txt" &
  vigiar_remocao 300 "$programa" "$dados" >"$TESSORA_TMP/tempos" &
  touch "$sinal/pronto"
  wait
) &
vigia=$!
DESINSTALAR_ACEITA=1 SINAL_DESINSTALAR=$sinal paginas desinstalar '^uninstall page'
# A run that never reached the right PIN leaves nothing to watch.
[ -e "$sinal/aceitar" ] || kill "$vigia" 2>/dev/null
wait "$vigia"

verificar_igual "the PINs reached the server with the token: the wrong one, then the right one" \
  "$(printf 'Bearer %s\t{"pin":"0000"}\nBearer %s\t{"pin":"1234"}' "$VINCULO_TOKEN" "$VINCULO_TOKEN")" \
  "$(standin_listar /agent/desinstalar h:authorization corpo)"
nota "service manager, as seen: $(paste -sd'|' "$TESSORA_TMP/carimbos.txt")"
mudancas=$(sed 's/^[0-9]* //; s/^inicio=\([0-9]*\) acoes=\([0-9]*\) estado=\([0-9]*\)$/\1 \2 \3/' \
  "$TESSORA_TMP/carimbos.txt")
verificar_igual "the service manager saw: running, disabled while running, stopped, gone" \
  "3 0 4|4 0 4|4 0 1|inexistente" "$(grep -v '^4 0 3$' <<<"$mudancas" | paste -sd'|')"
exibido=$(sed -n 's/^# accepted PIN: answered in [0-9]* ms; "Tessora removido" shown at \([0-9]*\) .*/\1/p' \
  "$TESSORA_TMP/paginas-desinstalar.txt")
resposta=$(sed -n 's/^# accepted PIN: answered in \([0-9]*\) ms.*/\1/p' "$TESSORA_TMP/paginas-desinstalar.txt")
# The first reading that is no longer "running": the stop was asked for at the latest then.
parada=$(awk '$NF != "estado=4" { print $1; exit }' "$TESSORA_TMP/carimbos.txt")
verificar "\"Tessora removido\" was shown before the service was asked to stop" \
  test -n "$exibido" -a -n "$parada" -a "${exibido:-0}" -lt "${parada:-0}"
nota "\"Tessora removido\" shown ${exibido:+$((parada - exibido)) ms before the service left \"running\"}"
verificar_igual "the stop sent no heartbeat" 0 "$(standin_contar /agent/heartbeat)"
wine_rodar 60 sc query Tessora
verificar "sc query: the service does not exist (sc fails)" test $? -ne 0
mapfile -t tempos < <(awk -v t0="${exibido:-0}" '{ print ($2 == "nunca") ? "nunca" : sprintf("%.1f", $2 - t0 / 1000) }' \
  "$TESSORA_TMP/tempos")
verificar "within about 30 s: no tessora.exe process is left" test "${tempos[1]}" != nunca
verificar "within about 30 s: both folders are gone" test "${tempos[0]}" != nunca
processos_tessora | sed 's/^/# left: /'
nota "figures: the panel answered the accepted PIN in ${resposta:-?} ms; after \"Tessora removido\" showed, both folders were gone in ${tempos[0]} s and the last tessora.exe had ended in ${tempos[1]} s"
nota "screenshots in $artefatos:"
for f in "$artefatos"/*.png; do nota "  $f"; done
concluir
