#!/usr/bin/env bash
# The main job: builds tessora.exe (settings pointed at the local stand-in for the online
# service), starts the stand-in on 127.0.0.2:443, and runs tessora.exe under Wine as the Windows
# service "Tessora" in this machine's own network, so that DNS on 127.0.0.1:53 (UDP and TCP)
# answers through it and its panel on http://127.0.0.1:48653 links it to the stand-in's account.
# Ctrl-C stops and removes the service, then the stand-in.
#   scripts/run.sh [--vinculado]
#     --vinculado   start with a linked state file, so heartbeats reach the stand-in
# Needs root (packages, ports 53 and 443).
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
cd "$raiz"

vinculado=0
for a in "$@"; do
  case "$a" in
    --vinculado) vinculado=1 ;;
    *) echo "usage: $0 [--vinculado]" >&2; exit 2 ;;
  esac
done

# Mounts made here (the Wine prefix's overlay) vanish with this process: a mount namespace of
# its own, sharing the machine's network.
if [ "${TESSORA_RUN_NS:-}" != 1 ]; then
  export TESSORA_RUN_NS=1
  exec unshare --mount --propagation private -- bash "$0" "$@"
fi

passo() { printf '\n==== %s\n' "$*"; }

passo "setup"
scripts/setup.sh
TESSORA_DEPS_WINDOWS=$(scripts/deps-windows.sh | tail -n 1)
export TESSORA_DEPS_WINDOWS

passo "building tessora.exe (preset windows-teste)"
cmake --preset windows-teste >/dev/null
cmake --build --preset windows-teste --target tessora tessora_gravador tessora_gravador_janela tessora_instalar_ca

# Port 53 may be taken: the service then runs in direct mode and its log says so.
for porta in 443 48653; do
  if ss -Hltn "sport = :$porta" | grep -q .; then
    echo "port $porta is already taken on this machine:" >&2
    ss -Hltnp "sport = :$porta" >&2
    exit 1
  fi
done

. tests/wine/lib.sh
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tessora
limpar() {
  trap - EXIT INT TERM
  passo "stopping"
  if [ -n "${WINEPREFIX:-}" ]; then
    servico_parar Tessora || true
    servico_apagar Tessora || true
  fi
  [ -z "${standin_pid:-}" ] || kill "$standin_pid" 2>/dev/null || true
  [ -z "${tail_pid:-}" ] || kill "$tail_pid" 2>/dev/null || true
  _encerrar
  echo "stopped."
}
trap limpar EXIT
trap 'exit 0' INT TERM

passo "stand-in for the online service on 127.0.0.2:443"
tools/standin/ca.sh "$cache/ca" >/dev/null
pronto=$(mktemp)
# A session of its own: the terminal's Ctrl-C must not reach it, or it would be gone before the
# service's last heartbeat ("parado") is sent while stopping.
setsid node tools/standin/standin.js --cert "$cache/ca/servidor.pem" --chave "$cache/ca/servidor.key" \
  --endereco 127.0.0.2 --porta 443 --controle 0 --pronto "$pronto" --sem-gravar --verboso \
  >/dev/null 2>"$cache/standin.log" &
standin_pid=$!
for _ in $(seq 50); do [ -s "$pronto" ] && break; sleep 0.2; done
[ -s "$pronto" ] || { echo "the stand-in did not start: see $cache/standin.log" >&2; exit 1; }
controle=$(sed -n 's/.*"controle":\([0-9]*\).*/\1/p' "$pronto")

passo "Wine prefix, test CA in the Root store, service registered"
preparar_wine build/windows-teste
instalar_ca "$cache/ca/ca.pem"
instalar_tessora
# A service's ProgramData under Wine is C:\users\Public.
dados=$(caminho_unix 'C:\users\Public\Tessora')
if [ $vinculado = 1 ]; then
  mkdir -p "$dados"
  printf '{\n  "token": "tok-run",\n  "nome": "Computador de teste",\n  "dono": "Dona do Teste"\n}' \
    >"$dados/estado.json"
fi
servico_criar Tessora '"C:\Program Files\Tessora\tessora.exe" servico'
# The prefix is an overlay that only this script's mount namespace sees; what Wine writes lands in
# its upper folder, which the rest of the machine sees.
visivel=$WINEPREFIX
if mountpoint -q "$WINEPREFIX"; then visivel=$TESSORA_TMP/alto; fi
servico_iniciar Tessora
servico_esperar Tessora RUNNING 30

cat <<TEXTO

Tessora is running as a Windows service under Wine.
  DNS through it:   dig @127.0.0.1 www.exemplo.test        dig @127.0.0.1 +tcp www.exemplo.test
                    dig @::1 www.exemplo.test              (names: tools/standin/README.md)
  Its log:          $visivel/drive_c/users/Public/Tessora/tessora.log
  Its state:        $visivel/drive_c/users/Public/Tessora/estado.json
  Commands it ran:  $visivel/drive_c/gravador/comandos.txt (netsh, ipconfig and icacls are recorders)
  Stand-in:         https://dns.tessora.test and https://api.tessora.test at 127.0.0.2:443,
                    control port http://127.0.0.1:$controle (tools/standin/README.md), log $cache/standin.log
  Panel:            http://127.0.0.1:48653  (open it in a browser on this machine; link with any
                    6-digit code, such as 123456: the stand-in accepts every code and answers
                    as the account of "Dona do Teste")
Press Ctrl-C to stop.
TEXTO
tail -n +1 -F "$dados/tessora.log" 2>/dev/null &
tail_pid=$!
while servico_esperar Tessora RUNNING 5 >/dev/null 2>&1; do sleep 5; done
echo "the service is no longer running (see its log)" >&2
