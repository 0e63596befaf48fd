#!/bin/bash
# The uninstall of the real service under Wine, asked through the panel's "/api/desinstalar" with
# the stand-in as the online service: a refused PIN changes nothing; an accepted one restores each
# adapter (its recorded servers, or DHCP), removes the policies and the installation's registry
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
printf '{\n  "token": "%s",\n  "originais": {\n    "%s": "192.0.2.53,198.51.100.7"\n  }\n}' \
  "$token" "$(guid tsr0)" >"$dados/estado.json"

# The installation's own entries, which the uninstall removes.
run='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run'
uninstall='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Tessora'
wine_rodar 60 reg add "$run" /v TessoraBandeja /t REG_SZ /d "\"$TESSORA_EXE\" bandeja" /f
wine_rodar 60 reg add "$uninstall" /v DisplayName /t REG_SZ /d Tessora /f

consulta() { wine_rodar 60 "$(caminho_windows "$TESSORA_BUILD/tests/wine/consultar-servico.exe")" Tessora; wine_saida; }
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
restauracoes() { gravador_linhas | grep -E '^netsh interface ipv[46] (set|add) dnsservers .*(source=dhcp|register=primary|add dnsservers)'; }
processos_tessora() { pgrep -f 'tessora\.exe' >/dev/null; }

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
verificar_igual "the seven policies are in place" 7 "$(politicas_presentes)"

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
verificar_igual "wrong PIN: the policies stay" 7 "$(politicas_presentes)"
verificar "wrong PIN: the Run value stays" existe_reg "$run" /v TessoraBandeja
verificar "wrong PIN: the service still runs" servico_esperar Tessora RUNNING 5
verificar_igual "wrong PIN: the start type is unchanged (demand)" "inicio=3 acoes=0" "$(consulta)"

# ---- The right PIN ----
standin DELETE /pedidos >/dev/null
gravador_limpar
t0=$(date +%s.%N)
IFS=$'\t' read -r status tempo corpo < <(desinstalar ' 1234 ')
verificar_igual "right PIN: 200 ok" '200 {"ok":true}' "$status $corpo"
# Read at once: the removal command is still in its first wait.
config=$(consulta)
estado=$(servico_estado Tessora)
verificar_igual "disabled before the stop: start type" "inicio=4 acoes=0" "$config"
verificar_igual "disabled before the stop: the service still ran then" RUNNING "$estado"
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
nota "recorded adapter $n0"
verificar_igual "the seven policies are gone" 0 "$(politicas_presentes)"
verificar "the Firefox DNSOverHTTPS key is gone" \
  ausente_reg 'HKLM\SOFTWARE\Policies\Mozilla\Firefox\DNSOverHTTPS'
verificar "the Run value TessoraBandeja is gone" ausente_reg "$run" /v TessoraBandeja
verificar "the Uninstall key is gone" ausente_reg "$uninstall"

# ---- The removal command ----
fim_pastas=
inicio=$SECONDS
while [ $((SECONDS - inicio)) -lt 20 ]; do
  if [ -z "$fim_pastas" ] && [ ! -e "$programa" ] && [ ! -e "$dados" ]; then
    fim_pastas=$(date +%s.%N)
  fi
  [ -n "$fim_pastas" ] && ! processos_tessora && break
  sleep 0.2
done
verificar "within the time: no tessora.exe process is left" eval '! processos_tessora'
verificar_igual "the service is gone" inexistente "$(consulta)"
verificar "the program folder is gone" test ! -e "$programa"
verificar "the data folder is gone" test ! -e "$dados"
verificar_igual "the stop sent no heartbeat" 0 "$(standin_contar /agent/heartbeat)"
nota "panel answer after the PIN was accepted: ${tempo}s"
if [ -n "$fim_pastas" ]; then
  nota "folders gone $(python3 -c "print(f'{$fim_pastas - $t0:.1f}')")s after the request"
fi
# Wine's processes of the prefix are looked at from Linux: which ones ended, and how.
nota "tessora.exe processes left: $(pgrep -fa 'tessora\.exe' | wc -l)"
concluir
