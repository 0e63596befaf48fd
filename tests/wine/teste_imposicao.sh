#!/bin/bash
# Enforcement by the real service under Wine: the netsh and ipconfig command lines of its passes
# over two adapters (one with IPv6, one without), the adapters' original DNS servers in the state
# file, the browser policies in the registry and what a later pass leaves alone or puts back, and
# the protection that the heartbeats report while netsh fails and once it works again.
. "$(dirname "$0")/lib.sh"
entrar_namespace "$@"
preparar_wine "$1"

adicionar_adaptador tsr0 192.0.2.10/24 2001:db8:1::10/64
adicionar_adaptador tsr1 198.51.100.10/24
# No IPv6 at all on tsr1, not even the link-local address an interface gets when it comes up.
sysctl -qw net.ipv6.conf.tsr1.disable_ipv6=1
# Wine lists the resolver's servers as every adapter's DNS servers, read once per process: with a
# server that is not the agent's, both adapters stay wrong for the whole run (the recorder stands
# in for netsh and changes nothing), so every pass runs netsh for both. The agent's own address
# comes first, so that lookups (the service's end-to-end check among them) still reach its proxy.
printf 'nameserver 127.0.0.1\nnameserver 192.0.2.53\n' >/etc/resolv.conf

standin_iniciar || exit 1
instalar_tessora
dados=$(caminho_unix "$TESSORA_DADOS_SERVICO")
mkdir -p "$dados"
printf '{\n  "token": "tok-e2e-imposicao"\n}' >"$dados/estado.json"

# Wine names an adapter {IIIIIIII-0000-0000-0000-4E6574446576}: its interface index, then "NetDev".
guid() { printf '{%08X-0000-0000-0000-4E6574446576}' "$(ip -o link show "$1" | cut -d: -f1)"; }
chave_interface() { printf 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\%s' "$(guid "$1")"; }
# The static servers Windows would hold for each adapter, and what the state must record of them:
# a list that already names the agent's address holds nothing worth restoring.
nameservers=(
  "tsr0|192.0.2.53,198.51.100.7|192.0.2.53,198.51.100.7"
  "tsr1|127.0.0.1 192.0.2.53|"
)
originais_esperados=
for caso in "${nameservers[@]}"; do
  IFS='|' read -r adaptador texto gravado <<<"$caso"
  wine_rodar 60 reg add "$(chave_interface "$adaptador")" /v NameServer /t REG_SZ /d "$texto" /f
  originais_esperados+="$(guid "$adaptador")=$gravado"$'\n'
done

originais() {
  python3 -c 'import json,sys
e = json.load(open(sys.argv[1]))
print(e.get("token"))
for g, t in sorted(e.get("originais", {}).items()): print(f"{g}={t}")' "$dados/estado.json"
}
# One policy value, type and data, as a .reg file holds it ("off" for REG_SZ, dword:... ,
# hex(2):... for REG_EXPAND_SZ, hex(b):... for REG_QWORD): Wine's reg query shows a REG_QWORD's
# data as "(null)", its reg export shows every value exactly.
politica() {
  local arquivo=$TESSORA_TMP/politica.reg
  rm -f "$arquivo"
  wine_rodar 60 reg export "HKLM\\SOFTWARE\\Policies\\$1" "$(caminho_windows "$arquivo")" /y &&
    iconv -f UTF-16 -t UTF-8 "$arquivo" | tr -d '\r' |
    awk -v n="\"$2\"=" '/^\[/ && ++s > 1 {exit} index($0, n) == 1 {print substr($0, length(n) + 1)}'
}
politicas=(
  'Google\Chrome|DnsOverHttpsMode|"off"'
  'Microsoft\Edge|DnsOverHttpsMode|"off"'
  'BraveSoftware\Brave|DnsOverHttpsMode|"off"'
  'Mozilla\Firefox\DNSOverHTTPS|Enabled|dword:00000000'
  'Mozilla\Firefox\DNSOverHTTPS|Locked|dword:00000001'
  'Google\Chrome|ForceGoogleSafeSearch|dword:00000001'
  'Microsoft\Edge|ForceBingSafeSearch|dword:00000002'
  'Microsoft\Windows\NetworkConnectivityStatusIndicator|UseGlobalDNS|dword:00000001'
)
flushes() { gravador_linhas | grep -c '^ipconfig /flushdns$'; }
# esperar_passe: returns once a whole pass has run after the call. The pass whose flush is the
# next one may have begun before; the one after it began after that flush, and its policies come
# after its own flush.
esperar_passe() {
  local antes inicio=$SECONDS
  antes=$(flushes)
  until [ "$(flushes)" -ge $((antes + 2)) ]; do
    [ $((SECONDS - inicio)) -lt 40 ] || return 1
    sleep 0.2
  done
}
iniciar() { servico_iniciar Tessora && servico_esperar Tessora RUNNING 60; }
parar() { servico_parar Tessora && servico_esperar Tessora STOPPED 60; }
forcar4() {
  printf 'netsh interface ipv4 set dnsservers name=%s source=static address=127.0.0.1 register=none validate=no' "$1"
}
forcar6() {
  printf 'netsh interface ipv6 set dnsservers name=%s source=static address=::1 register=none validate=no' "$1"
}

verificar "sc create" servico_criar Tessora "\"$TESSORA_EXE\" servico"

# ---- The first pass, at start ----
verificar "start" iniciar
verificar_igual "first pass: IPv4 on both adapters, IPv6 only on tsr0, then the flush" \
  "$(forcar4 tsr0)"$'\n'"$(forcar6 tsr0)"$'\n'"$(forcar4 tsr1)"$'\n'"ipconfig /flushdns" \
  "$(gravador_linhas | grep -v '^icacls ')"
verificar_igual "the state keeps the token and records each adapter's servers by GUID" \
  "tok-e2e-imposicao"$'\n'"${originais_esperados%$'\n'}" "$(originais)"
for caso in "${politicas[@]}"; do
  IFS='|' read -r chave nome esperado <<<"$caso"
  verificar_igual "policy $chave $nome" "$esperado" "$(politica "$chave" "$nome")"
done
cp -p "$dados/estado.json" "$TESSORA_TMP/estado.primeiro"
estado_intocado() {
  [ "$(stat -c %y "$dados/estado.json")" = "$(stat -c %y "$TESSORA_TMP/estado.primeiro")" ] &&
    cmp -s "$dados/estado.json" "$TESSORA_TMP/estado.primeiro"
}

# ---- Later passes, netsh failing ----
# Values changed by hand: a wrong type or text is put back; a value that already holds the policy
# in another accepted form is left as it is (a write would have given it the table's type).
mudancas=(
  'Microsoft\Edge|ForceBingSafeSearch|REG_SZ|2|dword:00000002'
  'Google\Chrome|DnsOverHttpsMode|REG_SZ|OFF|"off"'
  'BraveSoftware\Brave|DnsOverHttpsMode|REG_EXPAND_SZ|off|hex(2):6f,00,66,00,66,00,00,00'
  'Mozilla\Firefox\DNSOverHTTPS|Locked|REG_QWORD|1|hex(b):01,00,00,00,00,00,00,00'
)
for caso in "${mudancas[@]}"; do
  IFS='|' read -r chave nome tipo valor _ <<<"$caso"
  wine_rodar 60 reg add "HKLM\\SOFTWARE\\Policies\\$chave" /v "$nome" /t "$tipo" /d "$valor" /f
done
# A recorded entry is never replaced, whatever the registry says later.
wine_rodar 60 reg add "$(chave_interface tsr0)" /v NameServer /t REG_SZ /d 203.0.113.9 /f
verificar "the start heartbeat arrives" standin_esperar /agent/heartbeat 1 20
gravador_codigo netsh 1
verificar "a whole pass runs after the changes" esperar_passe
for caso in "${mudancas[@]}"; do
  IFS='|' read -r chave nome tipo valor esperado <<<"$caso"
  verificar_igual "$tipo \"$valor\" by hand in $chave $nome: then $esperado" "$esperado" \
    "$(politica "$chave" "$nome")"
done
verificar "later passes leave the state file alone (same bytes, same time)" estado_intocado
nota "the adapters stay wrong under Wine, so netsh ran on every pass: $(flushes) passes so far"
touch "$dados/atualizando.flag"
verificar "stop with the update marker, netsh failing" parar

# ---- netsh failing from the start, then working again ----
verificar "start again, netsh failing" iniciar
verificar "the start heartbeat arrives" standin_esperar /agent/heartbeat 3 20
gravador_codigo netsh 0
verificar "a whole pass runs with netsh working" esperar_passe
touch "$dados/atualizando.flag"
verificar "stop with the update marker, netsh working" parar
# The drop when netsh starts failing is told at once, with an early "periodico"; a start that is
# already unprotected has no drop to tell.
verificar_igual "protection in the heartbeats: false while netsh fails, true once it works" \
  'iniciou true
periodico false
atualizando false
iniciou false
atualizando true' \
  "$(standin_listar /agent/heartbeat corpo | python3 -c '
import json, sys
for linha in sys.stdin:
    c = json.loads(linha)
    print(c["motivo"], str(c["protegido"]).lower())')"

verificar "sc delete" servico_apagar Tessora
concluir
