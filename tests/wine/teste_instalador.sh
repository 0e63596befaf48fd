#!/bin/bash
# The test setup (tessora-setup-<version>-teste.exe, preset windows-teste) under Wine, against the
# stand-in: a silent install leaves the exe in place, the service running and answering DNS,
# its configuration as the service manager reads it back, the tray's Run value and the Uninstall
# entry, and nothing started with the setup's token (Wine has no user shell); the helper ends the
# processes of the installed exe and no other;
# running the setup again updates in place: the stand-in sees "atualizando" then "iniciou" for
# a linked computer, estado.json is kept byte for byte, the log is kept, the exe replaced; an
# update that fails after the stop starts the service again and ends with status 2; an update
# whose new executable cannot start puts the old one back, running and answering DNS.
#
#   tests/wine/teste_instalador.sh BUILD    (after: cmake --build BUILD --target instalador
#                                            tessora_gravador tessora_instalar_ca tessora_config_servico)
#
# The data folder. The service reads %ProgramData%\Tessora, and the update marker must be made
# there. Under Wine a service's ProgramData is C:\users\Public while a console's (and NSIS's
# all-users folder) is C:\ProgramData; on Windows both are C:\ProgramData. The setup's helper
# takes ProgramData from an environment block made without a user token, which is the system
# environment that the service manager gives its services: here it gives C:\users\Public. The
# suite shows that the marker reached the service (the "atualizando" heartbeat) and that nothing
# was written to C:\ProgramData\Tessora.
. "$(dirname "$0")/lib.sh"
entrar_namespace "$@"
preparar_wine "$1"
standin_iniciar || exit 1

setup=$(find "$TESSORA_BUILD/instalador" -maxdepth 1 -name 'tessora-setup-*-teste.exe' 2>/dev/null | head -1)
[ -f "$setup" ] || { echo "no test setup in $TESSORA_BUILD/instalador: build the target instalador" >&2; exit 1; }
nota "setup: $(basename "$setup"), $(stat -c %s "$setup") bytes"
versao=$(basename "$setup" | sed -n 's/^tessora-setup-\(.*\)-teste\.exe$/\1/p')
exe_unix=$(caminho_unix "$TESSORA_EXE")
dados=$(caminho_unix "$TESSORA_DADOS_SERVICO")
token=tok-instalador-7d2e
painel=http://127.0.0.1:48653
pasta='C:\Program Files\Tessora'

# ---- The setup file ----
manifesto=$(wrestool -x --raw --type=24 "$setup" 2>/dev/null)
verificar_contem "the setup's manifest asks for administrator rights" \
  'requestedExecutionLevel level="requireAdministrator"' "$manifesto"
verificar_contem "... and names Windows 10 and 11" \
  'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"' "$manifesto"
verificar_igual "the setup carries the program's nine icon images" 9 \
  "$(wrestool -l --type=3 "$setup" | wc -l)"
# shellcheck disable=SC2016 # expanded by eval, when the check runs
verificar "a 64-bit setup" eval 'x86_64-w64-mingw32-objdump -f "$setup" | grep -q "pei-x86-64"'

rodar_setup() {
  wine_rodar 400 "$(caminho_windows "$setup")" /S
}

# NAME TYPE DATA, one line per value of a key, as `reg query` lists them.
valores_registro() {
  wine_rodar 60 reg query "$1" || return 1
  wine_saida | sed -n 's/^    \([^ ].*[^ ]\)    \(REG_[A-Z_]*\)    \(.*\)$/\1|\2|\3/p' | sort
}

# dig on the service's listener; prints "STATUS|name type address".
consultar() {
  dig @127.0.0.1 "$1" A +notcp +time=5 +tries=1 >"$TESSORA_TMP/dig.txt" 2>&1
  printf '%s|%s' "$(sed -n 's/.*status: \([A-Z]*\),.*/\1/p' "$TESSORA_TMP/dig.txt")" \
    "$(awk '/^;; ANSWER SECTION:/ {s = 1; next} /^$/ {s = 0} s {print $1, $4, $5}' "$TESSORA_TMP/dig.txt")"
}

# The panel's status, or nothing when no panel answers.
status_painel() {
  python3 -c '
import sys, urllib.request
try:
    with urllib.request.urlopen(sys.argv[1] + "/api/status", timeout=3) as r:
        print(r.read().decode())
except Exception:
    pass
' "$painel"
}

motivos() { standin_listar /agent/heartbeat corpo | python3 -c '
import json, sys
print(" ".join(json.loads(l)["motivo"] for l in sys.stdin if l.strip()))'; }

# ---- First installation ----
inicio=$SECONDS
verificar "the setup /S ends with 0" rodar_setup
nota "first installation: $((SECONDS - inicio)) s"
verificar_igual "the exe installed is the one packed" \
  "$(sha256sum <"$TESSORA_BUILD/instalador/pacote/tessora.exe")" "$(sha256sum <"$exe_unix" 2>/dev/null)"
verificar_igual "the program folder holds the exe only" "tessora.exe" "$(ls "$(dirname "$exe_unix")")"
verificar_igual "the service is RUNNING" RUNNING "$(servico_estado Tessora)"
verificar_igual "DNS on 127.0.0.1:53, answered through the stand-in's resolver" \
  "NOERROR|instalado.exemplo.test. A 192.0.2.1" "$(consultar instalado.exemplo.test)"

wine_rodar 60 "$(caminho_windows "$TESSORA_BUILD/tests/wine/config-servico.exe")" Tessora
config=$(wine_saida)
verificar_igual "the service's configuration, through QueryServiceConfig" \
  "tipo=0x10
inicio=2
controle_erro=1
linha=\"$TESSORA_EXE\" servico
conta=LocalSystem
exibicao=Tessora" "$(grep -E '^(tipo|inicio|controle_erro|linha|conta|exibicao)=' <<<"$config")"
verificar "the description in Portuguese, through QueryServiceConfig2" \
  grep -qx 'descricao=Mantém a proteção do Tessora neste computador: .*' <<<"$config"
# Wine keeps none of these three (ChangeServiceConfig2 refuses the delayed start and drops the
# recovery actions while reporting success, and QueryServiceConfig2 answers those levels with
# ERROR_INVALID_LEVEL, 124); they are on the Windows checklist (docs/windows.md), and the helper's
# calls are checked natively (teste_instalacao).
nota "Wine's answer for the delayed start: $(sed -n 's/^inicio_atrasado=//p' <<<"$config") (0 on Windows: an ordinary automatic start)"
nota "Wine's answer for the recovery actions: $(sed -n 's/^recuperacao=//p' <<<"$config") (86400 1:5000 1:10000 1:30000 on Windows)"
nota "Wine's answer for the actions on stops with an error: $(sed -n 's/^recuperacao_sem_queda=//p' <<<"$config") (1 on Windows)"

verificar_igual "the Run value TessoraBandeja" \
  "TessoraBandeja|REG_SZ|\"$TESSORA_EXE\" bandeja" \
  "$(valores_registro 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run' | grep '^TessoraBandeja|')"
kb=$(( ($(stat -c %s "$exe_unix") + 1023) / 1024 ))
verificar_igual "the Uninstall entry, every value" \
  "$(sort <<EOF
DisplayIcon|REG_SZ|$TESSORA_EXE,0
DisplayName|REG_SZ|Tessora
DisplayVersion|REG_SZ|$versao
EstimatedSize|REG_DWORD|$(printf '0x%x' "$kb")
InstallLocation|REG_SZ|$pasta
NoModify|REG_DWORD|0x1
NoRepair|REG_DWORD|0x1
Publisher|REG_SZ|Tessora
URLInfoAbout|REG_SZ|https://api.tessora.test/
UninstallString|REG_SZ|"$TESSORA_EXE" desinstalar
EOF
)" "$(valores_registro 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Tessora')"

# A silent setup opens no browser: whoever runs it is not the person who would read the panel.
# Nor does any setup start anything with its own (administrator's) token: the tray and the panel
# are started only with the user's own unelevated shell token, and Wine without a display has no
# shell window. The checks above took several seconds after the setup ended, and a few more are
# waited, time enough for a panel opened by it to have handed its URL over.
sleep 3
verificar_igual "/S, no user shell: no URL handed to the browser" "" "$(navegador_urls)"
if [ -n "$(status_painel)" ]; then
  verificar_contem "the panel answers" '"versao":"' "$(status_painel)"
else
  nota "skip: the panel does not answer in this build"
fi
verificar "nothing in the console's C:\\ProgramData\\Tessora" \
  test ! -e "$(caminho_unix 'C:\ProgramData\Tessora')"

# ---- Update in place, linked ----
# The helper ends the processes of one exe, and no other: two copies of tessora.exe in other
# folders, started from a console while the service runs (the service role then waits about
# 10 s for a service manager that never calls), and the service itself.
copia1='C:\mais uma\tessora.exe'
copia2='C:\outra\tessora.exe'
for c in "$copia1" "$copia2"; do
  mkdir -p "$(dirname "$(caminho_unix "$c")")"
  cp "$exe_unix" "$(caminho_unix "$c")"
done
wine_fundo copia1 "$copia1" servico
pid1=$TESSORA_PID
wine_fundo copia2 "$copia2" servico
pid2=$TESSORA_PID
sleep 3
verificar "auxiliar encerrar, a path with a space" \
  wine_rodar 60 "$(caminho_windows "$TESSORA_BUILD/instalador/pacote/auxiliar.exe")" encerrar "$copia1"
verificar_igual "... ended one process" "processos encerrados: 1" "$(wine_saida)"
# shellcheck disable=SC2016 # expanded by eval, when the check runs
verificar "... the one of that exe" eval '! kill -0 $pid1 2>/dev/null'
verificar "... not the one of the same name elsewhere" kill -0 "$pid2"
verificar_igual "... nor the service" RUNNING "$(servico_estado Tessora)"
wait "$pid1" "$pid2" 2>/dev/null

verificar "stop, to link" eval 'servico_parar Tessora && servico_esperar Tessora STOPPED 60'
verificar "a stopped service: auxiliar parar-para-atualizar has nothing to do" \
  wine_rodar 60 "$(caminho_windows "$TESSORA_BUILD/instalador/pacote/auxiliar.exe")" parar-para-atualizar
verificar "... and leaves no marker to turn a later stop into an update" \
  test ! -e "$dados/atualizando.flag"

printf '{\n  "token": "%s",\n  "dono": "Dona do Teste"\n}' "$token" >"$dados/estado.json"
verificar "start, linked" eval 'servico_iniciar Tessora && servico_esperar Tessora RUNNING 60'
verificar "the linked start heartbeat arrives" standin_esperar /agent/heartbeat 1 30
cp "$dados/estado.json" "$TESSORA_TMP/estado.antes"
cp "$dados/tessora.log" "$TESSORA_TMP/log.antes"
# An exe that differs from the packed one, so that its replacement shows.
printf 'antigo' >>"$exe_unix"
standin DELETE /pedidos
gravador_limpar

inicio=$SECONDS
verificar "the setup /S again (update) ends with 0" rodar_setup
nota "update: $((SECONDS - inicio)) s"
verificar "the update's start heartbeat arrives" standin_esperar /agent/heartbeat 2 30
verificar_igual "the stand-in sees \"atualizando\" then \"iniciou\"" "atualizando iniciou" "$(motivos)"
verificar_igual "estado.json kept byte for byte" \
  "$(sha256sum <"$TESSORA_TMP/estado.antes")" "$(sha256sum <"$dados/estado.json")"
verificar "the log kept: the old lines still lead it" \
  cmp -n "$(stat -c %s "$TESSORA_TMP/log.antes")" "$TESSORA_TMP/log.antes" "$dados/tessora.log"
verificar_igual "the log gained this start's line" \
  "$(($(wc -l <"$TESSORA_TMP/log.antes") + 1))" "$(wc -l <"$dados/tessora.log")"
verificar "the update marker is gone" test ! -e "$dados/atualizando.flag"
verificar_igual "the exe was replaced by the packed one" \
  "$(sha256sum <"$TESSORA_BUILD/instalador/pacote/tessora.exe")" "$(sha256sum <"$exe_unix")"
verificar_igual "no temporary file left in the program folder" "tessora.exe" "$(ls "$(dirname "$exe_unix")")"
verificar_igual "the service is RUNNING again" RUNNING "$(servico_estado Tessora)"
verificar_igual "DNS answers after the update" \
  "NOERROR|atualizado.exemplo.test. A 192.0.2.1" "$(consultar atualizado.exemplo.test)"
verificar_igual "an update does not open the panel again" "" "$(navegador_urls)"

# ---- An update that fails after the stop starts the service again ----
# A folder where the new exe is to be written makes the copy fail once the service is stopped.
mkdir -p "$(dirname "$exe_unix")/tessora.exe.novo"
antes=$(sha256sum <"$exe_unix")
standin DELETE /pedidos
rodar_setup
verificar_igual "a failed update: the setup ends with 2" 2 "$?"
verificar_igual "... the service runs again" RUNNING "$(servico_estado Tessora)"
verificar "... and tells the online service" standin_esperar /agent/heartbeat 2 30
verificar_igual "... \"atualizando\" then \"iniciou\"" "atualizando iniciou" "$(motivos)"
verificar_igual "... the installed exe untouched" "$antes" "$(sha256sum <"$exe_unix")"
verificar_igual "... DNS answers" \
  "NOERROR|falhou.exemplo.test. A 192.0.2.1" "$(consultar falhou.exemplo.test)"
rmdir "$(dirname "$exe_unix")/tessora.exe.novo"
verificar "... no old copy left aside" test ! -e "$exe_unix.antigo"

# ---- An update whose new executable cannot start: the old one is put back ----
# A setup made from the same script and helper, with the recorder probe as its tessora.exe: it
# exits at once, so the service it registers never runs. The setup must put the old executable
# back, start it and exit with an error.
raiz=$(cd "$(dirname "$0")/../.." && pwd)
ruim="$TESSORA_TMP/tessora-setup-ruim.exe"
verificar "a setup whose executable exits at once" \
  makensis -V2 -INPUTCHARSET UTF8 -DVERSAO="$versao" -DEMPRESA=Tessora "-DDIREITOS=© 2026 Tessora" \
  -DEXE="$TESSORA_BUILD/tests/wine/gravador.exe" \
  -DAUXILIAR="$TESSORA_BUILD/instalador/pacote/auxiliar.exe" \
  -DICONE="$raiz/assets/tessora.ico" -DSAIDA="$ruim" "$raiz/instalador/tessora.nsi"
antes=$(sha256sum <"$exe_unix")
standin DELETE /pedidos
inicio=$SECONDS
wine_rodar 400 "$(caminho_windows "$ruim")" /S
verificar_igual "a new exe that cannot start: the setup ends with 2" 2 "$?"
nota "failed update with rollback: $((SECONDS - inicio)) s"
verificar_igual "... the old exe is back" "$antes" "$(sha256sum <"$exe_unix")"
verificar_igual "... nothing else left in the program folder" "tessora.exe" "$(ls "$(dirname "$exe_unix")")"
verificar_igual "... the service is RUNNING" RUNNING "$(servico_estado Tessora)"
verificar_igual "... and answers DNS" \
  "NOERROR|revertido.exemplo.test. A 192.0.2.1" "$(consultar revertido.exemplo.test)"
verificar "... the update marker is gone" test ! -e "$dados/atualizando.flag"
verificar "... the old version's start heartbeat arrives" standin_esperar /agent/heartbeat 2 30
verificar_igual "... \"atualizando\" then \"iniciou\"" "atualizando iniciou" "$(motivos)"

# ---- Uninstall through the panel (needs the panel and the uninstall action) ----
# Enabled by itself once the panel answers in this build: the uninstall page's request with the
# PIN, then nothing the setup made may remain.
if [ -z "$(status_painel)" ]; then
  nota "skip: uninstall through the panel: the panel does not answer in this build"
else
  resposta=$(python3 -c '
import sys, urllib.request
pedido = urllib.request.Request(sys.argv[1] + "/api/desinstalar", b"{\"pin\":\"4321\"}",
                                {"Content-Type": "application/json"}, method="POST")
with urllib.request.urlopen(pedido, timeout=60) as r:
    print(r.read().decode().strip())
' "$painel" 2>&1)
  verificar_igual "the panel accepts the uninstall" '{"ok":true}' "$resposta"
  verificar_contem "the PIN reached the agent API" '"pin":"4321"' "$(standin_listar /agent/desinstalar corpo)"
  # The removal command waits about 5 s before it ends the processes and deletes the rest.
  inicio=$SECONDS
  until [ -z "$(servico_estado Tessora)" ] && [ ! -e "$exe_unix" ] && [ ! -e "$dados" ]; do
    [ $((SECONDS - inicio)) -lt 60 ] || break
    sleep 1
  done
  verificar_igual "no service left" "" "$(servico_estado Tessora)"
  verificar "no program folder left" test ! -e "$(dirname "$exe_unix")"
  verificar "no data folder left" test ! -e "$dados"
  verificar_igual "no Run value left" "" \
    "$(valores_registro 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run' | grep '^TessoraBandeja|')"
  verificar "no Uninstall key left" eval \
    '! wine_rodar 60 reg query "HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Tessora"'
fi

concluir
