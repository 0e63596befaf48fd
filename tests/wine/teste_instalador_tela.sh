#!/bin/bash
# The test setup run interactively once, on a virtual X display: the welcome page, the progress
# page and the finish page, each kept as a screenshot to be looked at (pt-BR texts, the icon,
# nothing cut); "Instalar" installs, "Concluir" ends the setup with 0, and nothing is started with
# Wine's shell token, an elevated one (no URL handed to the browser);
# an update that cannot write the new file shows the setup's own message (no Abort/Retry/Ignore
# question), ends with 2, and the service runs.
#   tests/wine/teste_instalador_tela.sh BUILD   (after: cmake --build BUILD --target instalador
#                                                tessora_gravador)
# Screenshots go to build/artefatos/instalador/ (TESSORA_ARTEFATOS moves them); look at them.
. "$(dirname "$0")/lib.sh"
entrar_namespace "$@"
iniciar_tela || exit 1
preparar_wine "$1"

ARTEFATOS=${TESSORA_ARTEFATOS:-$(dirname "$TESSORA_BUILD")/artefatos/instalador}
mkdir -p "$ARTEFATOS"
rm -f "$ARTEFATOS"/*.png
nota "screenshots: $ARTEFATOS"

setup=$(find "$TESSORA_BUILD/instalador" -maxdepth 1 -name 'tessora-setup-*-teste.exe' 2>/dev/null | head -1)
[ -f "$setup" ] || { echo "no test setup in $TESSORA_BUILD/instalador: build the target instalador" >&2; exit 1; }
versao=$(basename "$setup" | sed -n 's/^tessora-setup-\(.*\)-teste\.exe$/\1/p')

# The setup's window: its caption names the version.
janela_setup() { xdotool search --onlyvisible --name "^Instalação do Tessora $versao\$" 2>/dev/null | head -1; }
# The window's rectangle as WxH+X+Y, for the screenshot.
retangulo() {
  xwininfo -id "$1" | awk '
    /Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /Width:/ {w = $NF} /Height:/ {h = $NF}
    END {printf "%dx%d+%d+%d", w, h, x, y}'
}
# esperar SEGUNDOS COMMAND...: until the command succeeds.
esperar() {
  local limite=$1 inicio=$SECONDS
  shift
  until "$@"; do
    [ $((SECONDS - inicio)) -lt "$limite" ] || return 1
    sleep 0.2
  done
}
tem_janela() { [ -n "$(janela_setup)" ]; }
servico_existe() { [ -n "$(servico_estado Tessora)" ]; }
servico_rodando() { [ "$(servico_estado Tessora)" = RUNNING ]; }
# Presses a key in the setup's window (the default button answers Return).
tecla() {
  local id
  id=$(janela_setup)
  xdotool windowfocus --sync "$id" 2>/dev/null
  xdotool key --clearmodifiers "$1"
}

inicio=$SECONDS
wine_fundo setup "$(caminho_windows "$setup")"
pid=$TESSORA_PID
verificar "the setup's window appears" esperar 90 tem_janela
nota "window after $((SECONDS - inicio)) s"
sleep 2  # its first paint
id=$(janela_setup)
capturar_tela "$ARTEFATOS/1-boas-vindas.png" "$(retangulo "$id")"

# "Instalar" (the welcome page's default button) starts the installation at once.
tecla Return
verificar "\"Instalar\" installs: the service appears" esperar 120 servico_existe
capturar_tela "$ARTEFATOS/2-progresso.png" "$(retangulo "$id")"
verificar "the service runs" esperar 120 servico_rodando
# The finish page follows the progress page once the last step has ended: the tray's and the
# panel's start in the user's session. Every Wine process runs as an administrator, so the shell's
# token is an elevated one, with which the setup starts nothing (the Run value starts the tray at
# the next logon): not even an interactive installation hands a URL to the browser here.
sleep 10  # the last step and the finish page's paint
verificar_igual "an elevated shell: the setup hands no URL to the browser" "" "$(navegador_urls)"
capturar_tela "$ARTEFATOS/3-fim.png" "$(retangulo "$id")"

# "Concluir", at the bottom right of the page (a click: the key may go to the browser's stand-in).
read -r w h < <(xwininfo -id "$id" | awk '/Width:/ {w = $NF} /Height:/ {h = $NF} END {print w, h}')
xdotool mousemove --window "$id" $((w - 135)) $((h - 21)) click 1
# shellcheck disable=SC2016 # expanded by eval, when the check runs
verificar "\"Concluir\" ends the setup" esperar 60 eval '! kill -0 $pid 2>/dev/null'
if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid"
  verificar_igual "... with exit status 0" 0 "$?"
else
  kill "$pid" 2>/dev/null
fi
# ---- An interactive update that cannot write the new file ----
# A folder where the new exe is to be written: the setup must not ask NSIS's Abort/Retry/Ignore
# question (whose Abort would end it outside its way back) but show its own message, and leave
# the service running.
exe_unix=$(caminho_unix 'C:\Program Files\Tessora\tessora.exe')
mkdir -p "$exe_unix.novo"
wine_fundo setup2 "$(caminho_windows "$setup")"
pid=$TESSORA_PID
verificar "the update's window appears" esperar 90 tem_janela
sleep 2
tecla Return
# The failure's message box: a second window of the setup's process, captioned like the setup.
# The narrowest one, should the setup have another window with that caption.
caixa() {
  local w
  for w in $(xdotool search --onlyvisible --name "Instalação do Tessora" 2>/dev/null | grep -vx "$id2"); do
    printf '%s %s\n' "$(xwininfo -id "$w" | awk '/Width:/ {print $NF}')" "$w"
  done | sort -n | head -1 | cut -d' ' -f2
}
id2=$(janela_setup)
tem_caixa() { [ -n "$(caixa)" ]; }
# The update stops the service, fails to write, starts the old service again and only then shows
# its message: waiting for that order keeps another window of the setup's from passing for it.
servico_parado() { [ "$(servico_estado Tessora)" != RUNNING ]; }
verificar "the update stops the service" esperar 120 servico_parado
verificar "... and starts it again after the write failure" esperar 120 servico_rodando
verificar "a write failure shows the setup's own message" esperar 120 tem_caixa
sleep 2
capturar_tela "$ARTEFATOS/4-falha.png"
verificar_igual "... while the service runs again" RUNNING "$(servico_estado Tessora)"
# A key that Wine hands to another window on a busy machine is tried again.
for _ in 1 2 3; do
  xdotool windowfocus --sync "$(caixa)" 2>/dev/null
  xdotool key --clearmodifiers Return
  # shellcheck disable=SC2016 # expanded by eval, when the check runs
  esperar 20 eval '! kill -0 $pid 2>/dev/null' && break
done
# shellcheck disable=SC2016 # expanded by eval, when the check runs
verificar "OK ends the setup" esperar 20 eval '! kill -0 $pid 2>/dev/null'
if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid"
  verificar_igual "... with exit status 2" 2 "$?"
else
  kill "$pid" 2>/dev/null
fi
verificar_igual "the service still runs" RUNNING "$(servico_estado Tessora)"
rmdir "$exe_unix.novo"

for f in 1-boas-vindas 2-progresso 3-fim 4-falha; do
  verificar "screenshot $f.png taken" test -s "$ARTEFATOS/$f.png"
done
concluir
