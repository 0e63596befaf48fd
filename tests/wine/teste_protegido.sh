#!/bin/bash
# "Protected" under Wine means the computer's names reach the service's proxy: the real service in
# the suite's namespace, whose resolv.conf Wine's resolver follows at once. Switched to another DNS
# server, the status turns not protected with a reason and the stand-in gets a heartbeat saying so;
# switched back, protected again. An NRPT rule written with reg and a hosts line that sends a name
# elsewhere do the same, each named in the reason. A program that holds [::1]:53 before the start
# keeps every adapter's IPv6 DNS off ::1, and one that holds the panel's port delays the panel
# only until it lets go.
. "$(dirname "$0")/lib.sh"
entrar_namespace "$@"
preparar_wine "$1"
standin_iniciar || exit 1
instalar_tessora
gravador_instalar netsh ipconfig icacls
dados=$(caminho_unix "$TESSORA_DADOS_SERVICO")
mkdir -p "$dados"
token=tok-e2e-protegido-77
painel=http://127.0.0.1:48653
hosts_windows=$(caminho_unix 'C:\windows\system32\drivers\etc\hosts')
chave_nrpt='HKLM\SYSTEM\CurrentControlSet\Services\Dnscache\Parameters\DnsPolicyConfig\{7e1d0c52-teste}'

status() { curl -s --max-time 5 "$painel/api/status"; }
campo() { python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin).get(sys.argv[1]), ensure_ascii=False))' "$1"; }
# esperar_status PROTEGIDO SEGUNDOS: waits until the status says "protegido" PROTEGIDO.
esperar_status() {
  local quer=$1 limite=$2 inicio=$SECONDS
  until [ "$(status | campo protegido 2>/dev/null)" = "$quer" ]; do
    [ $((SECONDS - inicio)) -lt "$limite" ] || return 1
    sleep 1
  done
}
problemas() { status | campo problemas; }
heartbeats_false() {
  standin_listar /agent/heartbeat corpo | grep -c '"protegido":false' || true
}

# A DNS server on 127.0.0.3 that answers every query with NXDOMAIN, as another program's would.
python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.3", 53))
while True:
    q, de = s.recvfrom(4096)
    if len(q) >= 12:
        s.sendto(q[:2] + b"\x81\x83" + q[4:6] + b"\0\0\0\0\0\0" + q[12:], de)
' >/dev/null 2>&1 </dev/null &
outro_dns=$!

printf '{\n  "token": "%s",\n  "dono": "Dona do Teste"\n}' "$token" >"$dados/estado.json"
verificar "sc create" servico_criar Tessora "\"$TESSORA_EXE\" servico"
# How long from net start to the first answer on 127.0.0.1:53 (a figure, not a check): a query
# every 20 ms until one is answered.
python3 -c '
import socket, struct, time
inicio = time.monotonic()
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.02)
q = struct.pack(">HHHHHH", 0x5151, 0x0100, 1, 0, 0, 0) + b"\x03www\x07exemplo\x04test\x00\x00\x01\x00\x01"
while time.monotonic() - inicio < 60:
    s.sendto(q, ("127.0.0.1", 53))
    try:
        s.recv(4096)
        print(f"{(time.monotonic() - inicio) * 1000:.0f}")
        break
    except OSError:
        pass
' >"$TESSORA_TMP/primeira_resposta" 2>/dev/null </dev/null &
medidor=$!
verificar "start" servico_iniciar Tessora
verificar "running" servico_esperar Tessora RUNNING 60
wait "$medidor"
nota "from net start to the first DNS answer: $(cat "$TESSORA_TMP/primeira_resposta") ms"

# ---- Baseline ----
verificar "baseline: protected" esperar_status true 30
verificar_igual "baseline: no problems" "[]" "$(problemas)"

# ---- Another DNS server ----
standin DELETE /pedidos
definir_resolv "nameserver 127.0.0.3"
inicio=$SECONDS
verificar "resolv.conf on 127.0.0.3: not protected within 90 s" esperar_status false 90
nota "not protected after $((SECONDS - inicio)) s"
verificar_contem "the reason says the names do not go through the agent" \
  "não estão passando pelo Tessora" "$(problemas)"
# shellcheck disable=SC2016 # expanded by eval, when the check runs
verificar "the stand-in records a heartbeat with protection false" \
  eval '[ "$(heartbeats_false)" -ge 1 ]'
definir_resolv "nameserver 127.0.0.1"
verificar "resolv.conf back on 127.0.0.1: protected within 90 s" esperar_status true 90
verificar_igual "no problems again" "[]" "$(problemas)"

# ---- An NRPT rule ----
verificar "reg add: an NRPT rule's namespace" wine_rodar 60 reg add "$chave_nrpt" /v Name \
  /t REG_MULTI_SZ /d .exemplo.test /f
verificar "reg add: its server" wine_rodar 60 reg add "$chave_nrpt" /v GenericDNSServers /t REG_SZ \
  /d 192.0.2.1 /f
verificar "NRPT rule: not protected" esperar_status false 30
verificar_contem "the reason names the namespace" ".exemplo.test" "$(problemas)"
verificar_contem "the reason names the server" "192.0.2.1" "$(problemas)"
verificar "reg delete: the rule" wine_rodar 60 reg delete "$chave_nrpt" /f
verificar "NRPT rule removed: protected" esperar_status true 30

# ---- A hosts line ----
cp "$hosts_windows" "$TESSORA_TMP/hosts.antes" 2>/dev/null || : >"$TESSORA_TMP/hosts.antes"
printf '192.0.2.9 www.exemplo.test\r\n' >>"$hosts_windows"
verificar "hosts line: not protected" esperar_status false 30
verificar_contem "the reason names the name" "www.exemplo.test" "$(problemas)"
cp "$TESSORA_TMP/hosts.antes" "$hosts_windows"
verificar "hosts line removed: protected" esperar_status true 30

verificar "stop" servico_parar Tessora
verificar "stopped" servico_esperar Tessora STOPPED 60

# ---- [::1]:53 held by another program before the start ----
# Wine lists resolv.conf's servers as the adapter's: with 192.0.2.53 among them the adapter is
# wrong on every pass, so a pass that still pointed IPv6 at ::1 would run that netsh command for
# tsr0, which has IPv6. 127.0.0.1 comes first, so lookups still reach the proxy.
verificar "an adapter with IPv6" adicionar_adaptador tsr0 192.0.2.10/24 2001:db8::10/64
definir_resolv $'nameserver 127.0.0.1\nnameserver 192.0.2.53'
python3 -c '
import socket, time
u = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
u.bind(("::1", 53))
t = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
t.bind(("::1", 53))
t.listen()
time.sleep(100000)
' >/dev/null 2>&1 </dev/null &
ocupante=$!
# And the panel's port, held by another program at the start too.
python3 -c '
import socket, time
t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
# The earlier status requests leave connections in TIME_WAIT on this port.
t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
t.bind(("127.0.0.1", 48653))
t.listen()
time.sleep(100000)
' >/dev/null 2>&1 </dev/null &
ocupante_painel=$!
for _ in $(seq 100); do
  ss -Hltn "sport = :48653" | grep -q 127.0.0.1:48653 && break
  sleep 0.1
done
gravador_limpar
: >"$dados/tessora.log"
verificar "start with [::1]:53 taken" servico_iniciar Tessora
verificar "running" servico_esperar Tessora RUNNING 60
verificar "the log says [::1]:53 is taken" grep -q "\[::1\]:53 ocupada por outro programa" \
  "$dados/tessora.log"
verificar "a pass sets the adapter's IPv4 DNS" gravador_esperar \
  'netsh interface ipv4 set dnsservers name=tsr0 source=static address=127.0.0.1 ' 30
sleep 12  # one more pass
verificar_igual "no netsh command points IPv6 at ::1" "" \
  "$(gravador_linhas | grep -E 'ipv6 .*address=::1' || true)"
verificar "the log says the panel's port is taken" \
  grep -q "painel: listen tcp 127.0.0.1:48653: .* (porta ocupada: " "$dados/tessora.log"
kill "$ocupante_painel"
verificar "the port freed: the panel answers within 30 s" esperar_status true 30
verificar "the log says the panel came up" grep -q "painel: porta livre, painel no ar" \
  "$dados/tessora.log"
verificar "stop" servico_parar Tessora
verificar "stopped" servico_esperar Tessora STOPPED 60
kill "$ocupante" "$outro_dns" 2>/dev/null

verificar "sc delete" servico_apagar Tessora
concluir
