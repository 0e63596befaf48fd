# shellcheck shell=bash
# The variables set here are read by the suites that source this file.
# shellcheck disable=SC2034
# Wine harness: shared functions of the suites in tests/wine/teste_*.sh (bash).
#
# A suite runs the real Windows build under Wine inside a private network and mount namespace, so
# that port 53, the panel's port and the network adapters belong to it alone, with a prefix of its
# own and stand-ins that record the system commands the agent runs. Shape of a suite:
#
#   #!/bin/bash
#   . "$(dirname "$0")/lib.sh"
#   entrar_namespace "$@"          # first: re-runs the script inside the namespace
#   preparar_wine "$1"             # the build folder (preset windows-teste)
#   adicionar_adaptador tsr0 192.0.2.10/24
#   verificar "o que se espera" comando args...
#   concluir                       # summary; exit status 1 when a check failed
#
# Every wine call goes through wine_rodar (a time limit, output to files): a wine command whose
# output is piped hangs, because the helper processes that the first command starts inherit the
# pipe. Read the output with wine_saida / wine_erros instead.
#
# Namespace and network
#   entrar_namespace ARGS...        re-runs "$0" ARGS in `unshare --net --mount` (plus --user
#                                   --map-root-user when not root); inside: lo up, resolv.conf
#                                   bound to "nameserver 127.0.0.1"
#   adicionar_adaptador NOME IPV4/PFX [IPV6/PFX]
#                                   a veth adapter that Wine lists as up, FriendlyName = NOME
#                                   (<= 15 characters, no spaces); its peer lives in a namespace
#                                   of its own, so exactly one adapter appears per call
#   definir_resolv TEXTO            binds a resolv.conf with TEXTO (Wine reads its nameservers)
#   definir_hosts LINHAS            binds an /etc/hosts holding localhost plus LINHAS
# Wine
#   preparar_wine BUILD             per-suite prefix (an overlay over a cached, ready-made prefix
#                                   keyed by the wine version), persistent wineserver, the
#                                   recorders installed, cleanup at exit. Sets WINEPREFIX,
#                                   TESSORA_BUILD, TESSORA_TMP (scratch folder of the suite)
#   wine_rodar SEGUNDOS PROGRAMA [ARGS...]
#                                   runs under wine with a time limit; returns its exit status
#                                   (124 on time-out); stdout/stderr kept for wine_saida/wine_erros
#   wine_saida / wine_erros         the last wine_rodar's stdout / stderr, without CRs
#   wine_fundo NOME PROGRAMA [ARGS...]
#                                   starts under wine in the background (a tray, a server...);
#                                   output in $TESSORA_TMP/NOME.saida/.erros, pid in TESSORA_PID;
#                                   ended by parar_wine at the latest
#   caminho_windows CAMINHO_LINUX   Z:\... for a Linux path
#   caminho_unix 'C:\...'           the Linux path of a C: path in the prefix (exact case)
#   iniciar_wineserver              starts the persistent wineserver (preparar_wine does it)
#   parar_wine                      ends every process of the prefix and its wineserver (also
#                                   done at exit); iniciar_wineserver brings Wine back
# Recorders (tests/wine/gravador.cpp) stand in for netsh, ipconfig, icacls and winebrowser
#   gravador_instalar NOME...       installs the recorder as system32\NOME.exe (native override);
#                                   winebrowser gets its windowed build, as a browser has no console
#   gravador_codigo NOME N          NOME exits with N from now on (0 when never set)
#   gravador_linhas                 every command line recorded so far, one per line, in order
#   gravador_limpar                 forgets them
#   gravador_esperar PADRAO SEGUNDOS
#                                   waits until a recorded line matches the grep -E PADRAO
#   navegador_urls                  the URLs handed to the browser (winebrowser), in order
# Display (the tray's suite): call iniciar_tela before preparar_wine, so that Wine's explorer
# starts on it
#   iniciar_tela                    a virtual X display (Xvfb, 1024x768) for this suite; DISPLAY
#                                   is exported; stopped at exit
#   capturar_tela ARQUIVO [WxH+X+Y] a PNG of the screen, or of that part of it
#   janela_bandeja_wine             "X Y W H" of Wine's own tray window ("Wine System Tray")
# Certificates
#   instalar_ca ARQUIVO             adds a PEM or DER certificate to the machine's Root store
#   ca_instalada SHA1               true when the Root store holds that certificate (hex SHA-1)
# Agent and services
#   instalar_tessora                copies the build's tessora.exe to C:\Program Files\Tessora
#   servico_criar NOME LINHA        sc create NOME binPath= LINHA start= demand
#   servico_iniciar NOME / servico_parar NOME / servico_apagar NOME
#   servico_estado NOME             prints RUNNING, STOPPED, START_PENDING... or nothing
#   servico_esperar NOME ESTADO SEGUNDOS
# Checks, and the stand-in's control client: tests/apoio/suite.sh
# The stand-in for the online service (tools/standin), for suites that run the agent as a service
#   TESSORA_EXE / TESSORA_DADOS_SERVICO
#                                   the installed exe; the service's data folder, under
#                                   C:\users\Public (Wine's ProgramData for services)
#   standin_iniciar                 test certificates (tools/standin/ca.sh), the CA in the Root
#                                   store, the stand-in on 127.0.0.2:443 (where the windows-teste
#                                   build dials both hosts); control port in TESSORA_STANDIN;
#                                   stopped at exit
#   standin, standin_listar, standin_contar, standin_esperar: tests/apoio/suite.sh
# The agent's removal of itself (the uninstall suites)
#   processos_tessora               the command lines of this suite's tessora.exe processes
#   vigiar_remocao RODADAS PASTA... polls every 0.1 s, RODADAS times at most, until every PASTA is
#                                   gone and no tessora.exe is left; prints "pastas T" and
#                                   "processos T", T the moment each came (seconds since the
#                                   epoch) or "nunca"
#
# Environment: TESSORA_WINE_CACHE (default ~/.cache/tessora) holds the ready-made prefix;
# TESSORA_WINE_MANTER=1 keeps the suite's scratch folder (and prefix) for inspection.

TESSORA_LIB_WINE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Bump when the ready-made prefix's recipe below changes, so that caches are rebuilt.
readonly TESSORA_RECEITA_PREFIXO=2

# shellcheck source=../apoio/suite.sh
. "$TESSORA_LIB_WINE/../apoio/suite.sh"

# ---- Namespace and network ------------------------------------------------------------------

entrar_namespace() {
  if [ "${TESSORA_WINE_NAMESPACE:-}" != 1 ]; then
    export TESSORA_WINE_NAMESPACE=1
    local opcoes=(--net --mount)
    [ "$(id -u)" = 0 ] || opcoes=(--user --map-root-user "${opcoes[@]}")
    exec unshare "${opcoes[@]}" -- bash "$0" "$@"
  fi
  ip link set lo up || { echo "lo cannot be brought up" >&2; exit 1; }
  TESSORA_NS_TMP=$(mktemp -d /tmp/tessora-ns.XXXXXX)
  trap _encerrar EXIT
  definir_resolv "nameserver 127.0.0.1"
}

# The far ends of the veth pairs live in a namespace held by a sleeping process, so that each
# adapter is up (its peer is up) while only one end is seen here.
_namespace_longe() {
  if [ -z "${TESSORA_NS_LONGE:-}" ]; then
    unshare --net sleep 100000 >/dev/null 2>&1 </dev/null &
    TESSORA_NS_LONGE=$!
    local _
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      [ "$(readlink "/proc/$TESSORA_NS_LONGE/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
      sleep 0.1
    done
  fi
}

adicionar_adaptador() {
  local nome=$1 ipv4=$2 ipv6=${3:-}
  _namespace_longe
  ip link add "$nome" type veth peer name "${nome:0:12}.p" || return 1
  ip link set "${nome:0:12}.p" netns "$TESSORA_NS_LONGE" || return 1
  nsenter -t "$TESSORA_NS_LONGE" -n ip link set "${nome:0:12}.p" up || return 1
  ip addr add "$ipv4" dev "$nome" || return 1
  # nodad: the address is usable at once instead of "tentative" for a second or two.
  [ -z "$ipv6" ] || ip -6 addr add "$ipv6" dev "$nome" nodad || return 1
  ip link set "$nome" up
}

definir_resolv() {
  printf '%s\n' "$1" >"$TESSORA_NS_TMP/resolv.conf"
  mount --bind "$TESSORA_NS_TMP/resolv.conf" /etc/resolv.conf
}

definir_hosts() {
  printf '127.0.0.1 localhost\n::1 localhost\n%s\n' "$1" >"$TESSORA_NS_TMP/hosts"
  mount --bind "$TESSORA_NS_TMP/hosts" /etc/hosts
}

# ---- Wine -----------------------------------------------------------------------------------

# The ready-made prefix: wineboot once per wine version (and recipe), kept in the cache. Built in a
# temporary folder and renamed into place under a lock, so concurrent suites never see half of it.
_prefixo_modelo() {
  local cache=${TESSORA_WINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tessora}
  local versao chave
  versao=$(wine --version 2>/dev/null </dev/null)
  chave=$(printf '%s|%s' "$versao" "$TESSORA_RECEITA_PREFIXO" | sha1sum | cut -c1-12)
  TESSORA_MODELO=$cache/wine-prefixo-$chave
  [ -f "$TESSORA_MODELO/.pronto" ] && return 0
  mkdir -p "$cache"
  (
    flock 9
    [ -f "$TESSORA_MODELO/.pronto" ] && exit 0
    local novo=$cache/wine-prefixo-$chave.novo.$$
    rm -rf "$novo"
    mkdir -p "$novo"
    : >"$cache/wineboot.log"
    "$TESSORA_LIB_WINE/iniciar_prefixo.sh" "$novo" "$cache/wineboot.log" || exit 1
    # Windows 10, the product's minimum (a new prefix says Windows 7, where curl's Schannel code
    # offers no ALPN and so no HTTP/2).
    local reg=$cache/tessora-$$.reg
    cat >"$reg" <<'EOF'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine]
"Version"="win10"

[HKEY_CURRENT_USER\Software\Wine\DllOverrides]
"netsh.exe"="native"
"ipconfig.exe"="native"
"icacls.exe"="native"
"winebrowser.exe"="native"
"winemenubuilder.exe"=""
"mscoree"=""
"mshtml"=""

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
EOF
    WINEPREFIX=$novo WINEDEBUG=-all timeout 120 wine regedit /S "$(caminho_windows "$reg")" \
      >>"$cache/wineboot.log" 2>&1 </dev/null || exit 1
    rm -f "$reg"
    WINEPREFIX=$novo timeout 60 wineserver -w
    touch "$novo/.pronto"
    rm -rf "$TESSORA_MODELO"
    mv "$novo" "$TESSORA_MODELO"
  ) 9>"$cache/wine-prefixo.lock"
  [ -f "$TESSORA_MODELO/.pronto" ] || { echo "no Wine prefix: see $cache/wineboot.log" >&2; return 1; }
}

preparar_wine() {
  TESSORA_BUILD=$(cd "${1:?build folder}" && pwd) || return 1
  export TESSORA_BUILD
  _prefixo_modelo || exit 1
  TESSORA_TMP=$(mktemp -d /tmp/tessora-wine.XXXXXX)
  mkdir -p "$TESSORA_TMP/prefixo" "$TESSORA_TMP/alto" "$TESSORA_TMP/trabalho"
  # An overlay costs nothing and leaves the cached prefix untouched; a copy is the fallback.
  if ! mount -t overlay overlay -o "lowerdir=$TESSORA_MODELO,upperdir=$TESSORA_TMP/alto,workdir=$TESSORA_TMP/trabalho" \
    "$TESSORA_TMP/prefixo" 2>/dev/null; then
    cp -a "$TESSORA_MODELO/." "$TESSORA_TMP/prefixo/"
  fi
  export WINEPREFIX=$TESSORA_TMP/prefixo WINEDEBUG=-all
  gravador_instalar netsh ipconfig icacls winebrowser
  iniciar_wineserver
}

iniciar_wineserver() {
  # Without a persistent server, a service dies about 2 seconds after the last wine command ends.
  wineserver -p >>"$TESSORA_TMP/wineserver.txt" 2>&1 </dev/null
  # Starts Wine's own processes (services.exe, explorer...) once, with their output in a file.
  wine_rodar 120 cmd.exe /c exit 0
}

wine_rodar() {
  local limite=$1
  shift
  timeout --kill-after=10 "$limite" wine "$@" >"$TESSORA_TMP/saida.txt" 2>"$TESSORA_TMP/erros.txt" </dev/null
}

wine_fundo() {
  local nome=$1
  shift
  wine "$@" >"$TESSORA_TMP/$nome.saida" 2>"$TESSORA_TMP/$nome.erros" </dev/null &
  TESSORA_PID=$!
}

wine_saida() { tr -d '\r' <"$TESSORA_TMP/saida.txt"; }
wine_erros() { tr -d '\r' <"$TESSORA_TMP/erros.txt"; }

caminho_windows() {
  local c
  c=$(realpath -m "$1")
  printf 'Z:%s\n' "${c//\//\\}"
}

caminho_unix() {
  local c=$1
  c=${c#[Cc]:}
  printf '%s/drive_c%s\n' "$WINEPREFIX" "${c//\\//}"
}

parar_wine() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  timeout 30 wineserver -k 2>/dev/null
  timeout 30 wineserver -w 2>/dev/null
  return 0
}

_encerrar() {
  parar_wine
  [ -z "${TESSORA_TELA_PID:-}" ] || kill "$TESSORA_TELA_PID" 2>/dev/null
  [ -z "${TESSORA_NS_LONGE:-}" ] || kill "$TESSORA_NS_LONGE" 2>/dev/null
  if [ -n "${TESSORA_TMP:-}" ]; then
    if [ "${TESSORA_WINE_MANTER:-}" = 1 ]; then
      nota "kept $TESSORA_TMP"
    else
      umount "$TESSORA_TMP/prefixo" 2>/dev/null
      rm -rf "$TESSORA_TMP"
    fi
  fi
  [ -z "${TESSORA_NS_TMP:-}" ] || rm -rf "$TESSORA_NS_TMP"
}

# ---- Display --------------------------------------------------------------------------------

# Xvfb picks a free display number itself (-displayfd), so suites side by side never share one;
# its socket lives in this suite's namespaces.
iniciar_tela() {
  local numero=$TESSORA_NS_TMP/tela.numero inicio=$SECONDS
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$numero" \
    >"$TESSORA_NS_TMP/xvfb.txt" 2>&1 </dev/null &
  TESSORA_TELA_PID=$!
  until [ -s "$numero" ]; do
    if [ $((SECONDS - inicio)) -ge 20 ] || ! kill -0 "$TESSORA_TELA_PID" 2>/dev/null; then
      echo "Xvfb did not start: $(cat "$TESSORA_NS_TMP/xvfb.txt")" >&2
      return 1
    fi
    sleep 0.1
  done
  DISPLAY=:$(tr -d '\n' <"$numero")
  export DISPLAY
}

capturar_tela() {
  if [ -n "${2:-}" ]; then
    import -window root -crop "$2" +repage "$1"
  else
    import -window root "$1"
  fi
}

# Without a desktop window, Wine's explorer shows the notification area as a small window of its
# own, "Wine System Tray", when the X display has no tray of its own (Xvfb has none).
janela_bandeja_wine() {
  local id
  id=$(xdotool search --onlyvisible --name '^Wine System Tray$' 2>/dev/null | head -1)
  [ -n "$id" ] || return 1
  xwininfo -id "$id" | awk '
    /Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /Width:/ {w = $NF} /Height:/ {h = $NF}
    END {print x, y, w, h}'
}

# ---- Recorders ------------------------------------------------------------------------------

gravador_instalar() {
  local gravador nome destino
  for nome in "$@"; do
    gravador=$TESSORA_BUILD/tests/wine/gravador.exe
    [ "$nome" != winebrowser ] || gravador=$TESSORA_BUILD/tests/wine/gravador-janela.exe
    [ -f "$gravador" ] || { echo "$gravador is missing: build tessora_gravador and tessora_gravador_janela" >&2; return 1; }
    destino=$WINEPREFIX/drive_c/windows/system32/$nome.exe
    # Replaced, not overwritten: the file may be shared with the cached prefix.
    rm -f "$destino"
    cp "$gravador" "$destino"
  done
}

gravador_codigo() {
  mkdir -p "$WINEPREFIX/drive_c/gravador"
  printf '%s' "$2" >"$WINEPREFIX/drive_c/gravador/$1.codigo"
}

gravador_linhas() {
  local arquivo=$WINEPREFIX/drive_c/gravador/comandos.txt
  [ -f "$arquivo" ] && cat "$arquivo"
  return 0
}

gravador_limpar() { rm -f "$WINEPREFIX/drive_c/gravador/comandos.txt"; }

gravador_esperar() {
  local padrao=$1 limite=$2 inicio=$SECONDS
  until gravador_linhas | grep -Eq -- "$padrao"; do
    [ $((SECONDS - inicio)) -lt "$limite" ] || return 1
    sleep 0.2
  done
}

# winebrowser is started by Wine's shell as "C:\windows\system32\winebrowser.exe" "URL". The
# recorder sees the URL exactly as it was handed over; Wine's own winebrowser would canonicalise
# it first (a bare host gains a "/").
navegador_urls() {
  gravador_linhas | sed -n 's/^"[^"]*[\\/]winebrowser\.exe" "\(.*\)"$/\1/p'
}

# ---- Certificates ---------------------------------------------------------------------------

instalar_ca() {
  wine_rodar 60 "$(caminho_windows "$TESSORA_BUILD/tests/wine/instalar-ca.exe")" \
    "$(caminho_windows "$1")"
}

ca_instalada() {
  local sha1=${1^^}
  wine_rodar 60 reg query "HKLM\\Software\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\$sha1" &&
    wine_saida | grep -qi "$sha1"
}

# ---- Agent and services ---------------------------------------------------------------------

instalar_tessora() {
  local pasta=$WINEPREFIX/drive_c/Program\ Files/Tessora
  mkdir -p "$pasta"
  cp "$TESSORA_BUILD/cmd/tessora/tessora.exe" "$pasta/tessora.exe"
}

servico_criar() { wine_rodar 60 sc create "$1" binPath= "$2" start= demand; }
servico_iniciar() { wine_rodar 120 net start "$1"; }
servico_parar() { wine_rodar 120 net stop "$1"; }
servico_apagar() { wine_rodar 60 sc delete "$1"; }

servico_estado() {
  wine_rodar 60 sc query "$1" || return 0
  wine_saida | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'
}

servico_esperar() {
  local nome=$1 estado=$2 limite=$3 inicio=$SECONDS
  until [ "$(servico_estado "$nome")" = "$estado" ]; do
    [ $((SECONDS - inicio)) -lt "$limite" ] || return 1
    sleep 0.5
  done
}

# ---- The agent as a service, against the stand-in for the online service ---------------------

# Where instalar_tessora puts the exe, and the service's data folder: under Wine, services.exe
# hands its services ProgramData = C:\users\Public (a console sees C:\ProgramData).
TESSORA_EXE='C:\Program Files\Tessora\tessora.exe'
TESSORA_DADOS_SERVICO='C:\users\Public\Tessora'

#
# tools/standin/standin.js on 127.0.0.2:443, where the windows-teste preset dials both of the
# online service's hosts, with a certificate of tools/standin/ca.sh whose CA goes into the prefix's
# Root store. Its control port (plain HTTP on 127.0.0.1) reads the records and switches faults.

_standin_parar() {
  [ -z "${TESSORA_STANDIN_PID:-}" ] || kill "$TESSORA_STANDIN_PID" 2>/dev/null
  TESSORA_STANDIN_PID=
}

standin_iniciar() {
  local ca=$TESSORA_TMP/ca pronto=$TESSORA_TMP/standin.pronto inicio=$SECONDS
  "$TESSORA_LIB_WINE/../../tools/standin/ca.sh" "$ca" || return 1
  instalar_ca "$ca/ca.pem" || { echo "the test CA was not installed" >&2; return 1; }
  node "$TESSORA_LIB_WINE/../../tools/standin/standin.js" --cert "$ca/servidor.pem" \
    --chave "$ca/servidor.key" --endereco 127.0.0.2 --porta 443 --pronto "$pronto" \
    >"$TESSORA_TMP/standin.saida" 2>"$TESSORA_TMP/standin.erros" </dev/null &
  TESSORA_STANDIN_PID=$!
  # Stopped first at exit, then the rest as entrar_namespace arranged it.
  trap '_standin_parar; _encerrar' EXIT
  until [ -s "$pronto" ]; do
    if [ $((SECONDS - inicio)) -ge 20 ] || ! kill -0 "$TESSORA_STANDIN_PID" 2>/dev/null; then
      echo "the stand-in did not start: $(cat "$TESSORA_TMP/standin.erros")" >&2
      return 1
    fi
    sleep 0.1
  done
  TESSORA_STANDIN=127.0.0.1:$(python3 -c 'import json,sys; print(json.load(sys.stdin)["controle"])' <"$pronto")
}

# ---- The agent's removal of itself ----------------------------------------------------------

# Processes of this suite only: other suites' Wine processes are visible too, in their own network
# namespaces.
processos_tessora() {
  local ns pid
  ns=$(readlink /proc/self/ns/net)
  for pid in $(pgrep -f 'tessora\.exe'); do
    [ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" = "$ns" ] && printf '%s\n' "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
  done
}

vigiar_remocao() {
  local rodadas=$1 pastas='' processos='' agora p restam
  shift
  for _ in $(seq 1 "$rodadas"); do
    agora=$(date +%s.%N)
    if [ -z "$pastas" ]; then
      restam=0
      for p in "$@"; do [ ! -e "$p" ] || restam=1; done
      [ "$restam" = 1 ] || pastas=$agora
    fi
    [ -n "$processos" ] || [ -n "$(processos_tessora)" ] || processos=$agora
    [ -n "$pastas" ] && [ -n "$processos" ] && break
    sleep 0.1
  done
  printf 'pastas %s\nprocessos %s\n' "${pastas:-nunca}" "${processos:-nunca}"
}
