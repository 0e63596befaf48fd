#!/bin/bash
# The real tessora.exe: its file format and resources, and what each mode word does under Wine.
. "$(dirname "$0")/lib.sh"
entrar_namespace "$@"
preparar_wine "$1"

exe=$TESSORA_BUILD/cmd/tessora/tessora.exe
objdump=x86_64-w64-mingw32-objdump

# ---- The file ----
cabecalho=$($objdump -p "$exe")
verificar "PE32+ image" grep -Eq '^Magic[[:space:]]+020b[[:space:]]+\(PE32\+\)' <<<"$cabecalho"
verificar_contem "for x86-64" "file format pei-x86-64" "$($objdump -f "$exe")"
# A console-subsystem exe would flash a console window whenever the service or the tray starts.
verificar "windows subsystem" grep -Eq '^Subsystem[[:space:]]+00000002[[:space:]]+\(Windows GUI\)' \
  <<<"$cabecalho"

# Every imported DLL must be one that Windows itself provides (Wine's system32 mirrors it); a
# MinGW runtime DLL (libstdc++, libgcc, libwinpthread) would not be there.
sistema=$WINEPREFIX/drive_c/windows/system32
estranhas=""
while read -r dll; do
  if [ -z "$(find "$sistema" -maxdepth 1 -iname "$dll" -print -quit)" ] || [[ ${dll,,} == lib* ]]; then
    estranhas+=" $dll"
  fi
done < <(printf '%s\n' "$cabecalho" | sed -n 's/^\tDLL Name: //p')
verificar_igual "imports only Windows' own DLLs" "" "$estranhas"

manifesto=$(wrestool -x --raw --type=24 --name=1 "$exe")
verificar "manifest (RT_MANIFEST 1) is well-formed XML" \
  python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parseString(sys.argv[1])' "$manifesto"
for trecho in 'level="asInvoker"' 'uiAccess="false"' \
  'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"' \
  'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
  '>true/pm</dpiAware>' '>PerMonitorV2'; do
  verificar_contem "manifest: $trecho" "$trecho" "$(printf '%s' "$manifesto" | tr -s ' \n' ' ')"
done

wrestool -x --type=14 "$exe" >"$TESSORA_TMP/icone.ico"
imagens=$(icotool -l "$TESSORA_TMP/icone.ico" | sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\) --bit-depth=32 .*/\1x\2/p' | tr '\n' ' ')
verificar_igual "icon: nine 32-bit images" \
  "16x16 20x20 24x24 32x32 40x40 48x48 64x64 128x128 256x256 " "$imagens"
png=0
for n in $(wrestool -l --type=3 "$exe" | sed -n 's/.*--name=\([0-9]*\).*/\1/p'); do
  [ "$(wrestool -x --raw --type=3 --name="$n" "$exe" | head -c 8 | od -An -tx1 | tr -d ' ')" = \
    89504e470d0a1a0a ] && png=$((png + 1))
done
verificar_igual "icon: every image stored as PNG" 9 "$png"

# ---- Mode words ----
instalar_tessora
exe_win='C:\Program Files\Tessora\tessora.exe'

# abre DESC URL ARGS...: the exe ends with 0 and exactly URL reaches the browser.
abre() {
  local desc=$1 url=$2
  shift 2
  gravador_limpar
  wine_rodar 60 "$exe_win" "$@"
  verificar_igual "$desc: exit status 0" 0 $?
  gravador_esperar winebrowser 20
  verificar_igual "$desc: opens $url" "$url" "$(navegador_urls)"
}
abre "no argument" "http://127.0.0.1:48653"
abre "Servico (not a mode word)" "http://127.0.0.1:48653" Servico
abre "desinstalar" "http://127.0.0.1:48653/desinstalar" desinstalar
abre "desinstalar plus an ignored argument" "http://127.0.0.1:48653/desinstalar" desinstalar x

# Outside the service manager the dispatcher cannot connect (Wine takes about 10 seconds to say
# so): status 1, and no browser.
for args in "servico" "servico extra"; do
  gravador_limpar
  inicio=$SECONDS
  # shellcheck disable=SC2086
  wine_rodar 120 "$exe_win" $args
  verificar_igual "$args from a console: exit status 1" 1 $?
  nota "  took $((SECONDS - inicio))s"
  verificar_igual "$args from a console: nothing opened" "" "$(navegador_urls)"
done

concluir
