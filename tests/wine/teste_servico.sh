#!/bin/bash
# The real tessora.exe as a Windows service under Wine: registered, started, interrogated and
# stopped; what the service manager sees of it, the log, the data folder's access list, the DNS
# proxy's listeners, and direct mode when port 53 is taken.
. "$(dirname "$0")/lib.sh"
entrar_namespace "$@"
preparar_wine "$1"

sonda() { wine_rodar 60 "$(caminho_windows "$TESSORA_BUILD/tests/wine/controle-servico.exe")" "$@"; }
# The status line of a running service and of one stopped with exit code 0.
rodando="estado=4 aceitos=0x45 saida=0 especifico=0 ponto=0 espera=0 tipo=0x10"
parado="estado=1 aceitos=0x0 saida=0 especifico=0 ponto=0 espera=0 tipo=0x10"
linha_data='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'

instalar_tessora
exe_win='C:\Program Files\Tessora\tessora.exe'

# Under Wine a console sees ProgramData as C:\ProgramData, but services.exe hands its services
# C:\users\Public: the service's folder is read from what it ran icacls on.
wine_rodar 30 cmd.exe /c echo %ProgramData%
log_console=$(caminho_unix "$(wine_saida | head -n1)\\Tessora\\tessora.log")

# udp_ouvindo / tcp_ouvindo ENDERECO: a socket of the namespace is bound there.
udp_ouvindo() { ss -Hlun "sport = :53" | awk '{print $4}' | grep -qxF "$1"; }
tcp_ouvindo() { ss -Hltn "sport = :53" | awk '{print $4}' | grep -qxF "$1"; }
# Only this suite's process: other suites, or a benchmark, may run a service of their own beside it.
processo_servico() { processos_tessora | grep -qE 'tessora\.exe.? servico'; }
esperar_fim_processo() {
  local inicio=$SECONDS
  while processo_servico; do
    [ $((SECONDS - inicio)) -lt 30 ] || return 1
    sleep 0.5
  done
}

# ---- Outside the service manager ----
wine_rodar 120 "$exe_win" servico
verificar_igual "servico from a console: exit status 1" 1 $?
# The log is opened before the dispatcher is asked to connect.
verificar "servico from a console: the data folder and an empty log exist" \
  test -f "$log_console" -a ! -s "$log_console"

# ---- Start ----
verificar "sc create" servico_criar Tessora "\"$exe_win\" servico"
gravador_limpar
verificar "net start" servico_iniciar Tessora
verificar "RUNNING" servico_esperar Tessora RUNNING 60
icacls=$(gravador_linhas | grep '^icacls ')
dados_win=$(awk '{print $2}' <<<"$icacls")
log=$(caminho_unix "$dados_win")/tessora.log
nota "the service's data folder: $dados_win"
sonda consultar Tessora
verificar_igual "running: accepts stop, shutdown and power events; check point and hint 0" \
  "$rodando" "$(wine_saida)"
# Wine's service manager hands INTERROGATE to the service's handler (ControlService fails when the
# handler refuses it) but answers with the status it holds itself, so the status printed here
# cannot show that the service reported again; the native tests of the control loop show that.
verificar "interrogate: taken by the service's handler" sonda controlar Tessora 4
sonda consultar Tessora
verificar_igual "interrogate: the service still runs" "$rodando" "$(wine_saida)"

verificar "the log holds exactly the start line" \
  grep -Eqx "$linha_data Tessora 1\.2\.0 ativo \(modo local\)" <(tr -d '\r' <"$log")
verificar_igual "the log: one line" 1 "$(wc -l <"$log")"
verificar_igual "the data folder's access list: icacls with the six arguments" \
  "icacls $dados_win /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F /grant:r *S-1-5-32-544:(OI)(CI)F" \
  "$icacls"
for e in 127.0.0.1:53 '[::1]:53'; do
  verificar "proxy listens on UDP $e" udp_ouvindo "$e"
  verificar "proxy listens on TCP $e" tcp_ouvindo "$e"
done

# ---- Stop ----
verificar "net stop" servico_parar Tessora
verificar "STOPPED" servico_esperar Tessora STOPPED 60
sonda consultar Tessora
verificar_igual "stopped with exit code 0" "$parado" "$(wine_saida)"
verificar "the service's process ends" esperar_fim_processo
verificar "the proxy's listeners are closed" bash -c "! ss -Hlun 'sport = :53' | grep -q ."

# ---- Port 53 taken: direct mode ----
python3 -c '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
time.sleep(600)' &
ocupante=$!
until udp_ouvindo 127.0.0.1:53; do sleep 0.1; done
: >"$log"
verificar "net start with 127.0.0.1:53 taken" servico_iniciar Tessora
verificar "RUNNING in direct mode" servico_esperar Tessora RUNNING 60
mapfile -t linhas < <(tr -d '\r' <"$log")
verificar "direct mode: the port line with the platform's error" \
  grep -Eqx "$linha_data porta 53 ocupada \(.+\) — modo direto" <<<"${linhas[0]:-}"
nota "  ${linhas[0]:-}"
verificar "direct mode: the start line says so" \
  grep -Eqx "$linha_data Tessora 1\.2\.0 ativo \(modo direto\)" <<<"${linhas[1]:-}"
verificar "direct mode: [::1]:53 still opened" udp_ouvindo '[::1]:53'
verificar "net stop in direct mode" servico_parar Tessora
verificar "STOPPED after direct mode" servico_esperar Tessora STOPPED 60
kill "$ocupante"

verificar "sc delete" servico_apagar Tessora
concluir
