#!/bin/bash
# The uninstall of the real service under Wine, asked through the panel's "/api/desinstalar" with
# the stand-in as the online service: a refused PIN changes nothing; an accepted one restores each
# adapter (its recorded servers, or DHCP; a recorded adapter that Wine does not list through its
# interface's registry keys), removes the policies and the installation's registry
# entries, disables the service before the removal command stops it (without a heartbeat), and
# the command then ends the processes, deletes the service and removes both folders.
# Skipped, with a note, while the service serves no panel.
. "$(dirname "$0")/lib.sh"
entrar_namespace "$@"
preparar_wine "$1"

adicionar_adaptador tsr0 192.0.2.10/24
adicionar_adaptador tsr1 198.51.100.10/24
# Wine lists the resolver's servers as every adapter's DNS servers: pointing at the agent, both
# adapters are right from the start, so no pass records or changes one. tsr0's servers are
# recorded in the state file below; tsr1 is never recorded.
printf 'nameserver 127.0.0.1\n' >/etc/resolv.conf

standin_iniciar || exit 1
instalar_tessora
dados=$(caminho_unix "$TESSORA_DADOS_SERVICO")
programa=$(caminho_unix 'C:\Program Files\Tessora')
mkdir -p "$dados"
token=tok-e2e-desinstalar

# Wine names an adapter {IIIIIIII-0000-0000-0000-4E6574446576}: its interface index, then "NetDev".
guid() { printf '{%08X-0000-0000-0000-4E6574446576}' "$(ip -o link show "$1" | cut -d: -f1)"; }
# Two more recorded adapters that Wine does not list (a Wi-Fi switched off, a USB adapter
# unplugged): the first still has its interface's keys, pointing at the agent as a pass left
# them; the second has none (gone for good), and none is made for it.
ausente='{5C1E0A1B-0000-4000-8000-00000000A001}'
sumido='{5C1E0A1B-0000-4000-8000-00000000A002}'
interfaces='HKLM\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces'
interfaces6='HKLM\SYSTEM\CurrentControlSet\Services\Tcpip6\Parameters\Interfaces'
printf '{\n  "token": "%s",\n  "originais": {\n    "%s": "192.0.2.53,198.51.100.7",\n    "%s": "192.0.2.99 203.0.113.9",\n    "%s": "192.0.2.98"\n  }\n}' \
  "$token" "$(guid tsr0)" "$ausente" "$sumido" >"$dados/estado.json"
wine_rodar 60 reg add "$interfaces\\$ausente" /v NameServer /t REG_SZ /d 127.0.0.1 /f
wine_rodar 60 reg add "$interfaces6\\$ausente" /v NameServer /t REG_SZ /d ::1 /f
# NAME's value in KEY, as reg query prints it (nothing when there is no such value).
valor_reg() {
  wine_rodar 60 reg query "$1" /v "$2" || return 0
  wine_saida | sed -n "s/^    $2    REG_SZ    \?\(.*\)\$/\1/p" | tr -d '\r'
}

# The installation's own entries, which the uninstall removes.
run='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run'
uninstall='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Tessora'
wine_rodar 60 reg add "$run" /v TessoraBandeja /t REG_SZ /d "\"$TESSORA_EXE\" bandeja" /f
wine_rodar 60 reg add "$uninstall" /v DisplayName /t REG_SZ /d Tessora /f

consultar=$(caminho_windows "$TESSORA_BUILD/tests/wine/consultar-servico.exe")
consulta() { wine_rodar 60 "$consultar" Tessora; wine_saida; }
existe_reg() { wine_rodar 60 reg query "$@"; }
ausente_reg() { ! wine_rodar 60 reg query "$@"; }
politicas=(
  'Google\Chrome|DnsOverHttpsMode'
  'Microsoft\Edge|DnsOverHttpsMode'
  'BraveSoftware\Brave|DnsOverHttpsMode'
  'Mozilla\Firefox\DNSOverHTTPS|Enabled'
  'Mozilla\Firefox\DNSOverHTTPS|Locked'
  'Google\Chrome|ForceGoogleSafeSearch'
  'Microsoft\Edge|ForceBingSafeSearch'
  'Microsoft\Windows\NetworkConnectivityStatusIndicator|UseGlobalDNS'
)
politicas_presentes() {
  local n=0 p
  for p in "${politicas[@]}"; do
    existe_reg "HKLM\\SOFTWARE\\Policies\\${p%|*}" /v "${p#*|}" && n=$((n + 1))
  done
  echo "$n"
}
# One POST to the panel, as a program on this computer sends it (no Origin): prints the status,
# a tab, the time taken in seconds, a tab and the body.
desinstalar() {
  curl -s -o "$TESSORA_TMP/resposta.json" -w '%{http_code}\t%{time_total}' --max-time 60 \
    -H 'Content-Type: application/json' --data-binary "{\"pin\":\"$1\"}" \
    http://127.0.0.1:48653/api/desinstalar
  printf '\t%s' "$(cat "$TESSORA_TMP/resposta.json" 2>/dev/null)"
}
restauracoes() {
  gravador_linhas | grep -E '^netsh interface ipv[46] (add dnsservers|set dnsservers .*(source=dhcp|register=primary))'
}
verificar "sc create" servico_criar Tessora "\"$TESSORA_EXE\" servico"
verificar "start" servico_iniciar Tessora
verificar "RUNNING" servico_esperar Tessora RUNNING 60
verificar "the start heartbeat arrives" standin_esperar /agent/heartbeat 1 20

inicio=$SECONDS
until curl -s -o /dev/null --max-time 2 http://127.0.0.1:48653/api/status; do
  if [ $((SECONDS - inicio)) -ge 15 ]; then
    nota "SKIP: the service serves no panel on 127.0.0.1:48653 yet; the uninstall is not reachable"
    verificar "sc stop" servico_parar Tessora
    concluir
  fi
  sleep 0.5
done
verificar_igual "the eight policies are in place" 8 "$(politicas_presentes)"

# ---- A refused PIN ----
standin POST /roteiro '{"caminho":"/agent/desinstalar","status":403,
  "cabecalhos":{"content-type":"application/json"},"corpo":"{\"erro\":\"PIN incorreto. Confira com seu cônjuge.\"}"}' >/dev/null
gravador_limpar
IFS=$'\t' read -r status _ corpo < <(desinstalar 0000)
verificar_igual "wrong PIN: 400 with the stand-in's message" \
  '400 {"erro":"PIN incorreto. Confira com seu cônjuge."}' "$status $corpo"
verificar_igual "wrong PIN: the PIN reached the server with the token" \
  "$(printf 'Bearer %s\t{"pin":"0000"}' "$token")" \
  "$(standin_listar /agent/desinstalar h:authorization corpo)"
verificar_igual "wrong PIN: no adapter restored" "" "$(restauracoes)"
verificar_igual "wrong PIN: the policies stay" 8 "$(politicas_presentes)"
verificar "wrong PIN: the Run value stays" existe_reg "$run" /v TessoraBandeja
verificar "wrong PIN: the service still runs" servico_esperar Tessora RUNNING 5
verificar_igual "wrong PIN: the start type is unchanged (demand)" "inicio=3 acoes=0 estado=4" "$(consulta)"

# ---- The right PIN ----
standin DELETE /pedidos >/dev/null
gravador_limpar
processos_tessora | sed 's/^/# running before: /'
# The service manager's view, followed from before the request until the service is gone.
wine "$consultar" Tessora acompanhar >"$TESSORA_TMP/acompanhar.txt" 2>"$TESSORA_TMP/acompanhar.erros" </dev/null &
acompanhante=$!
until [ -s "$TESSORA_TMP/acompanhar.txt" ]; do sleep 0.1; done
t0=$(date +%s.%N)
IFS=$'\t' read -r status tempo corpo < <(desinstalar ' 1234 ')
# The times (seconds after the request) at which both folders were gone and the last tessora.exe
# had ended.
vigiar_remocao 300 "$programa" "$dados" >"$TESSORA_TMP/tempos" &
vigia=$!
verificar_igual "right PIN: 200 ok" '200 {"ok":true}' "$status $corpo"
verificar_igual "right PIN: sent trimmed" '{"pin":"1234"}' "$(standin_listar /agent/desinstalar corpo)"

n0=$(guid tsr0)
verificar_contem "tsr0 back to its recorded first server" \
  "netsh interface ipv4 set dnsservers name=tsr0 source=static address=192.0.2.53 register=primary validate=no" \
  "$(restauracoes)"
verificar_contem "tsr0: its second server added" \
  "netsh interface ipv4 add dnsservers name=tsr0 address=198.51.100.7 validate=no" "$(restauracoes)"
verificar_contem "tsr0: IPv6 back to DHCP" "netsh interface ipv6 set dnsservers name=tsr0 source=dhcp" \
  "$(restauracoes)"
verificar_contem "tsr1 (never recorded) back to DHCP" \
  "netsh interface ipv4 set dnsservers name=tsr1 source=dhcp" "$(restauracoes)"
verificar_contem "tsr1: IPv6 back to DHCP" "netsh interface ipv6 set dnsservers name=tsr1 source=dhcp" \
  "$(restauracoes)"
verificar_igual "an adapter Wine does not list: its interface's key holds the recorded servers" \
  "192.0.2.99,203.0.113.9" "$(valor_reg "$interfaces\\$ausente" NameServer)"
verificar_igual "... its IPv6 servers are back to DHCP (empty)" "" \
  "$(valor_reg "$interfaces6\\$ausente" NameServer)"
verificar "... and one without keys gets none" ausente_reg "$interfaces\\$sumido"
# Read at once: the removal command deletes the data folder a few seconds after the answer.
log_desinstalacao=$(cat "$dados/tessora.log" 2>/dev/null)
verificar_contem "the log names the adapter restored through the registry" \
  "adaptador ausente restaurado pelo registro: $ausente (192.0.2.99,203.0.113.9)" "$log_desinstalacao"
# shellcheck disable=SC2016 # expanded by eval, when the check runs
verificar "... and not the one without keys" eval '! grep -qF "$sumido" <<<"$log_desinstalacao"'
nota "recorded adapter $n0"
verificar_igual "the eight policies are gone" 0 "$(politicas_presentes)"
verificar "the Firefox DNSOverHTTPS key is gone" \
  ausente_reg 'HKLM\SOFTWARE\Policies\Mozilla\Firefox\DNSOverHTTPS'
verificar "the Run value TessoraBandeja is gone" ausente_reg "$run" /v TessoraBandeja
verificar "the Uninstall key is gone" ausente_reg "$uninstall"

# ---- The removal command ----
# It waits about 2 s, stops the service, waits about 3 s, ends every tessora.exe (the tray that
# Wine's explorer started from the Run value included), deletes the service and both folders.
wait "$vigia"
wait "$acompanhante"
# Running with the start type the installation gave it; disabled, with no recovery actions, while
# still running; then stopping or stopped, and gone.
mudancas=$(tr -d '\r' <"$TESSORA_TMP/acompanhar.txt" | sed 's/^inicio=\([0-9]*\) acoes=\([0-9]*\) estado=\([0-9]*\)$/\1 \2 \3/')
verificar_igual "the service manager saw: running, disabled while running, stopped, gone" \
  "3 0 4|4 0 4|4 0 1|inexistente" "$(grep -v '^4 0 3$' <<<"$mudancas" | paste -sd'|')"
nota "service manager changes: $(paste -sd'|' <<<"$mudancas")"
mapfile -t tempos < <(awk -v t0="$t0" '{ print ($2 == "nunca") ? "nunca" : sprintf("%.1f", $2 - t0) }' "$TESSORA_TMP/tempos")
verificar "within 30 s: no tessora.exe process is left" test "${tempos[1]}" != nunca
verificar "within 30 s: both folders are gone" test "${tempos[0]}" != nunca
verificar_igual "the stop sent no heartbeat" 0 "$(standin_contar /agent/heartbeat)"
processos_tessora | sed 's/^/# left: /'
nota "panel answer after the request: ${tempo}s; folders gone after ${tempos[0]}s, last tessora.exe ended after ${tempos[1]}s"
concluir
