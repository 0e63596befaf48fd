#!/bin/bash
# The tray companion under Wine, on a virtual X display: the icon in Wine's notification area, the
# picture, tooltip and first menu line following the status answers of a stand-in for the panel
# on 127.0.0.1:48653 within one poll, the three menu items opening their pages, the status item
# doing nothing, and a second start in the same session ending at once without a second icon.
#   tests/wine/teste_bandeja.sh BUILD       (preset windows-teste: a poll every 2 s, and the
#                                            facility's trace in C:\gravador\bandeja.txt)
# Screenshots go to build/artefatos/bandeja/ (TESSORA_ARTEFATOS moves them); look at them.
. "$(dirname "$0")/lib.sh"
entrar_namespace "$@"
iniciar_tela || exit 1
preparar_wine "$1"

ARTEFATOS=${TESSORA_ARTEFATOS:-$(dirname "$TESSORA_BUILD")/artefatos/bandeja}
mkdir -p "$ARTEFATOS"
rm -f "$ARTEFATOS"/*.png
nota "screenshots: $ARTEFATOS"

# The poll period of the build and the status client's limit; a state shows within one period
# plus one poll, plus a margin for Wine on a busy machine (the times taken are printed).
PERIODO=2
LIMITE_ESTADO=$((PERIODO + 3 + 5))

# ---- Helpers ----------------------------------------------------------------------------------

traco() {
  local f
  f=$(caminho_unix 'C:\gravador\bandeja.txt')
  [ -f "$f" ] && cat "$f"
  return 0
}
linhas_traco() { traco | wc -l; }

# esperar_traco DESDE PADRAO SEGUNDOS: waits for a line after line DESDE that matches PADRAO.
esperar_traco() {
  local desde=$1 padrao=$2 limite=$3 inicio=$SECONDS
  until traco | tail -n +"$((desde + 1))" | grep -Eq -- "$padrao"; do
    [ $((SECONDS - inicio)) -lt "$limite" ] || return 1
    sleep 0.1
  done
}

definir_status() { printf '%s' "$1" >"$TESSORA_TMP/status.txt"; }

# Pixels of the tray window close to a colour (fuzz 12 %).
pixels_cor() {
  convert "$1" -fuzz 12% -fill black +opaque "$2" -fill white -opaque "$2" -format '%[fx:int(mean*w*h+0.5)]' info:
}

# White pixels in the second icon slot of a tray screenshot (icons sit in 20-pixel slots from the
# window's left edge): 400 when it is empty.
segundo_lugar_branco() {
  convert "$1" -crop 20x20+20+0 +repage "$TESSORA_TMP/lugar2.png"
  pixels_cor "$TESSORA_TMP/lugar2.png" white
}

capturar_bandeja() {
  local x y w h
  read -r x y w h < <(janela_bandeja_wine) || return 1
  capturar_tela "$1" "${w}x${h}+${x}+${y}"
}

# The centre of the first icon of Wine's tray window.
centro_icone() {
  local x y w h
  read -r x y w h < <(janela_bandeja_wine) || return 1
  echo "$((x + h / 2)) $((y + h / 2))"
}

# A right click that Wine's tray window drops on a loaded machine (it happens now and then right
# after a browser start) is tried once more before the menu counts as not opening.
abrir_menu() {
  local desde cx cy _
  for _ in 1 2; do
    desde=$(linhas_traco)
    read -r cx cy < <(centro_icone)
    xdotool mousemove "$cx" "$cy" click 3
    esperar_traco "$desde" '^menu itens' 6 && return 0
  done
  return 1
}

# The centre of menu item N from the last "menu itens" trace line (screen coordinates).
centro_item() {
  traco | grep '^menu itens' | tail -1 | tr ' ' '\n' | sed -n "s/^$1:\([-0-9]*\),\([-0-9]*\),\([-0-9]*\),\([-0-9]*\)$/\1 \2 \3 \4/p" |
    awk '{print int(($1 + $3) / 2), int(($2 + $4) / 2)}'
}

# ---- Start --------------------------------------------------------------------------------------

instalar_tessora
definir_status '{"vinculado":true,"protegido":true}'
python3 "$TESSORA_LIB_WINE/status_bandeja.py" "$TESSORA_TMP/status.txt" "$TESSORA_TMP/pedidos.txt" \
  >"$TESSORA_TMP/status.saida" 2>&1 </dev/null &
SERVIDOR=$!
trap 'kill "$SERVIDOR" 2>/dev/null; _encerrar' EXIT
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/48653) 2>/dev/null && break; sleep 0.1; done

wine_fundo bandeja "$TESSORA_EXE" bandeja
BANDEJA=$TESSORA_PID

verificar "the icon is put in the notification area" esperar_traco 0 '^area adicionado' 60
verificar "the first poll shows the protected state" esperar_traco 0 '^titulo 0 Protegido$' 20
verificar "Wine's own tray window shows on the display" eval 'janela_bandeja_wine >/dev/null'
verificar_igual "start: picture and tooltip, the menu (status item disabled), then the first poll" \
  "area adicionado versao 4
icone normal 16
dica Tessora
item 0 Verificando a proteção…
desativar 0
separador
item 1 Abrir o painel
item 2 Minha conta Tessora
separador
item 3 Desinstalar…
icone normal 16
dica Tessora — protegido
titulo 0 Protegido" "$(traco | head -13)"
sleep 1
capturar_bandeja "$ARTEFATOS/bandeja-protegido.png"
verificar "the tray shows the dark square of the icon" test "$(pixels_cor "$ARTEFATOS/bandeja-protegido.png" '#0D2126')" -gt 60
verificar_igual "the protected picture has no coral dot" 0 "$(pixels_cor "$ARTEFATOS/bandeja-protegido.png" '#E0694F')"

# ---- The states, each within one poll -----------------------------------------------------------

# status file | picture | tooltip | title | screenshot name. Consecutive titles differ, so that a
# poll already under way when the answer changes cannot be taken for the new state.
estados=(
  '{"vinculado":false,"protegido":true}|alerta|Tessora — falta vincular à sua conta|Bloqueio ativo, falta vincular à conta|nao-vinculado'
  '{"vinculado":true,"protegido":false}|alerta|Tessora — verificando a conexão|Verificando a conexão…|verificando'
  '@404|alerta|Tessora — falta vincular à sua conta|Bloqueio ativo, falta vincular à conta|'
  '@fechar|alerta|Tessora — a proteção não está respondendo|A proteção não está respondendo|nao-responde'
  '{"Vinculado":true,"protegido":true}|normal|Tessora — protegido|Protegido|'
  '@lento|alerta|Tessora — a proteção não está respondendo|A proteção não está respondendo|'
  '{"vinculado":true,"protegido":"true"} e mais texto|alerta|Tessora — verificando a conexão|Verificando a conexão…|'
  '{"vinculado":true,"protegido":true}|normal|Tessora — protegido|Protegido|'
)
for linha in "${estados[@]}"; do
  IFS='|' read -r corpo icone dica titulo foto <<<"$linha"
  desde=$(linhas_traco)
  inicio=$(date +%s%N)
  definir_status "$corpo"
  if esperar_traco "$desde" "^titulo 0 $titulo\$" "$LIMITE_ESTADO"; then
    decorrido=$((($(date +%s%N) - inicio) / 1000000))
    _resultado 0 "status '$corpo': '$titulo' within one poll (${decorrido} ms)"
  else
    _resultado 1 "status '$corpo': '$titulo' within one poll"
    traco | tail -n +"$((desde + 1))" | sed 's/^/#   /'
    continue
  fi
  # The three lines that end with that title: picture, tooltip, title, in that order.
  verificar_igual "status '$corpo': picture, tooltip, title in that order" \
    "icone $icone 16
dica $dica
titulo 0 $titulo" "$(traco | tail -n +"$((desde + 1))" | grep -B2 -m1 -x "titulo 0 $titulo")"
  if [ -n "$foto" ]; then
    sleep 0.5
    capturar_bandeja "$ARTEFATOS/bandeja-$foto.png"
    if [ "$icone" = alerta ]; then
      verificar "status '$corpo': the coral dot shows" test "$(pixels_cor "$ARTEFATOS/bandeja-$foto.png" '#E0694F')" -gt 2
    fi
  fi
done
nota "polls seen by the stand-in: $(wc -l <"$TESSORA_TMP/pedidos.txt"), every one on $(cut -d' ' -f2 "$TESSORA_TMP/pedidos.txt" | sort -u | tr '\n' ' ')"

# The tooltip, as Wine draws it under the pointer.
read -r cx cy < <(centro_icone)
xdotool mousemove "$cx" "$cy"
sleep 2.5
capturar_tela "$ARTEFATOS/dica-protegido.png" 420x90+0+0
xdotool mousemove 600 500
sleep 0.5

# ---- The menu -----------------------------------------------------------------------------------

urls_antes=$(navegador_urls | wc -l)
esperado=(
  ''
  'http://127.0.0.1:48653'
  'https://api.tessora.test/'
  'http://127.0.0.1:48653/desinstalar'
)
nomes=('' 'Abrir o painel' 'Minha conta Tessora' 'Desinstalar…')
for item in 1 2 3; do
  if ! abrir_menu; then
    _resultado 1 "'${nomes[$item]}': the menu opens"
    continue
  fi
  read -r ix iy < <(centro_item "$item")
  xdotool mousemove "$ix" "$iy"
  sleep 1
  [ "$item" != 1 ] || capturar_tela "$ARTEFATOS/menu.png" 600x300+0+0
  desde=$(linhas_traco)
  abertas=$(navegador_urls | wc -l)
  xdotool click 1
  verificar "'${nomes[$item]}': the click is delivered" esperar_traco "$desde" "^clique $item\$" 10
  for _ in $(seq 100); do [ "$(navegador_urls | wc -l)" -gt "$abertas" ] && break; sleep 0.2; done
  verificar_igual "'${nomes[$item]}' opens ${esperado[$item]}" "${esperado[$item]}" "$(navegador_urls | tail -1)"
done
verificar_igual "each click opened exactly one page" 3 "$(($(navegador_urls | wc -l) - urls_antes))"

# The status item: a click on it neither closes the menu nor opens anything.
urls_antes=$(navegador_urls | wc -l)
if abrir_menu; then
  read -r ix iy < <(centro_item 0)
  desde=$(linhas_traco)
  xdotool mousemove "$ix" "$iy" click 1
  sleep 2
  verificar_igual "a click on the status item delivers nothing and leaves the menu open" "" \
    "$(traco | tail -n +"$((desde + 1))" | grep -E '^(clique|menu fechado)')"
  capturar_tela "$ARTEFATOS/menu-item-status.png" 600x300+0+0
  xdotool mousemove 700 600 click 1
  verificar "a click elsewhere closes the menu" esperar_traco "$desde" '^menu fechado$' 10
else
  _resultado 1 "the menu opens for the status item's click"
fi
sleep 2
verificar_igual "the status item opened no page" "$urls_antes" "$(navegador_urls | wc -l)"

# ---- Explorer's restart ----------------------------------------------------------------------

# Explorer announces a new taskbar with the "TaskbarCreated" broadcast; the tray puts its icon
# back, with the picture and tooltip of the moment, and there is still one icon.
definir_status '{"vinculado":false}'
desde=$(linhas_traco)
esperar_traco "$desde" '^titulo 0 Bloqueio ativo' "$LIMITE_ESTADO"
desde=$(linhas_traco)
wine_rodar 30 "$(caminho_windows "$TESSORA_BUILD/tests/wine/barra-criada.exe")"
verificar "after \"TaskbarCreated\" the icon is put back" esperar_traco "$desde" '^area adicionado' 10
sleep 1
capturar_bandeja "$ARTEFATOS/bandeja-depois-barra-criada.png"
verificar "the icon put back shows the state of the moment (the coral dot)" \
  test "$(pixels_cor "$ARTEFATOS/bandeja-depois-barra-criada.png" '#E0694F')" -gt 2
verificar_igual "one icon in Wine's tray: the second slot is empty" 400 \
  "$(segundo_lugar_branco "$ARTEFATOS/bandeja-depois-barra-criada.png")"
definir_status '{"vinculado":true,"protegido":true}'
esperar_traco "$desde" '^titulo 0 Protegido$' "$LIMITE_ESTADO"

# ---- One tray per session -----------------------------------------------------------------------

desde=$(linhas_traco)
inicio=$SECONDS
wine_rodar 30 "$TESSORA_EXE" bandeja
rc=$?
verificar_igual "a second tray in the session ends at once, status 0" 0 "$rc"
nota "the second start took $((SECONDS - inicio)) s (Wine's own start included)"
sleep "$((PERIODO + 1))"
verificar_igual "the second tray put no icon and built no menu" "" \
  "$(traco | tail -n +"$((desde + 1))" | grep -E '^(area|item|separador)')"
capturar_bandeja "$TESSORA_TMP/depois.png"
verificar_igual "no second icon: the second slot of Wine's tray is empty" 400 "$(segundo_lugar_branco "$TESSORA_TMP/depois.png")"
verificar "the first tray still runs" kill -0 "$BANDEJA"

find "$ARTEFATOS" -mindepth 1 -maxdepth 1 -printf '# artefact: %f\n' | sort
concluir
