# shellcheck shell=bash
# The variables set here are read by the suites that source this file.
# shellcheck disable=SC2034
# Namespace harness: shared functions of the suites in tests/rede/teste_*.sh (bash, root).
#
# A suite runs the native DNS path (tools/tessora-dns: the real proxy, cache and HTTPS client) in
# a network namespace of its own, between the stand-in for the online service and a plain-DNS
# server that plays the home network's. Nothing leaves the namespace. Shape of a suite:
#
#   #!/bin/bash
#   . "$(dirname "$0")/lib.sh"
#   entrar_namespace "$@"          # first: re-runs the script inside a new network namespace
#   preparar_rede "$1"             # the native build folder (preset linux or linux-release)
#   standin_iniciar
#   tessora_dns_iniciar [OPTIONS...]
#   verificar_igual "o que se espera" "NOERROR 192.0.2.1" "$(consultar www.exemplo.test)"
#   concluir                       # summary; exit status 1 when a check failed
#
# Namespace
#   entrar_namespace ARGS...        re-runs "$0" ARGS in `unshare --net`; inside: lo up, a scratch
#                                   folder in TESSORA_TMP, everything started here ended at exit
#   preparar_rede BUILD             TESSORA_DNS_BIN (BUILD/tools/tessora-dns), the test CA
#                                   (tools/standin/ca.sh) in $TESSORA_TMP/ca
#   fundo NOME COMANDO ARGS...      starts a command in the background, output in
#                                   $TESSORA_TMP/NOME.log, pid in TESSORA_PID; ended at exit
# The stand-in (tools/standin) on 127.0.0.2:443, its control port in TESSORA_STANDIN
#   standin_iniciar / standin_parar (both may be called again: the stand-in leaves and returns)
#   standin, standin_listar, standin_contar, standin_esperar: tests/apoio/suite.sh
# The home network's DNS server (tests/rede/dns_rede.mjs) on 127.0.0.3:53
#   dns_rede_iniciar ZONA_JSON      starts it with that table ({"nome": "IPV4", "*": "IPV4"})
#   dns_rede_zona ZONA_JSON         changes the table (read again at each query)
#   dns_rede_viu NOME               succeeds when a query for NOME reached it
# The proxy
#   tessora_dns_iniciar OPTIONS...  tessora-dns on 127.0.0.1:53, DoH to
#                                   https://dns.tessora.test/dns-query pinned at 127.0.0.2, the
#                                   test CA, plus OPTIONS; waits until it listens
#   consultar NOME [TIPO] [DIG_OPTIONS...]
#                                   one query through the proxy (UDP, 2 s, no retry): prints the
#                                   status and the answer's A/AAAA addresses ("NOERROR 10.99.0.7",
#                                   "NXDOMAIN", "SERVFAIL", or "SEM_RESPOSTA" when none came)
#   esperar_consulta NOME ESPERADO SEGUNDOS
#                                   repeats consultar until it prints ESPERADO
#
# Environment: TESSORA_REDE_MANTER=1 keeps the scratch folder for inspection.

TESSORA_LIB_REDE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
TESSORA_RAIZ=$(cd "$TESSORA_LIB_REDE/../.." && pwd)

# shellcheck source=../apoio/suite.sh
. "$TESSORA_LIB_REDE/../apoio/suite.sh"

TESSORA_FUNDO=()

# ---- Namespace ------------------------------------------------------------------------------

entrar_namespace() {
  if [ "${TESSORA_REDE_NAMESPACE:-}" != 1 ]; then
    [ "$(id -u)" = 0 ] || { echo "run as root (network namespace, ports 53 and 443)" >&2; exit 1; }
    export TESSORA_REDE_NAMESPACE=1
    exec unshare --net -- bash "$0" "$@"
  fi
  ip link set lo up || { echo "lo cannot be brought up" >&2; exit 1; }
  TESSORA_TMP=$(mktemp -d /tmp/tessora-rede.XXXXXX)
  trap _encerrar EXIT
}

_encerrar() {
  local pid
  for pid in "${TESSORA_FUNDO[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${TESSORA_FUNDO[@]}"; do wait "$pid" 2>/dev/null; done
  if [ "${TESSORA_REDE_MANTER:-}" = 1 ]; then
    echo "# kept: $TESSORA_TMP" >&2
  else
    rm -rf "$TESSORA_TMP"
  fi
}

preparar_rede() {
  TESSORA_DNS_BIN=$(readlink -m "$1")/tools/tessora-dns
  [ -x "$TESSORA_DNS_BIN" ] || { echo "no $TESSORA_DNS_BIN: build the tessora-dns target" >&2; exit 1; }
  "$TESSORA_RAIZ/tools/standin/ca.sh" "$TESSORA_TMP/ca" >/dev/null || exit 1
}

fundo() {
  local nome=$1
  shift
  "$@" >>"$TESSORA_TMP/$nome.log" 2>&1 </dev/null &
  TESSORA_PID=$!
  TESSORA_FUNDO+=("$TESSORA_PID")
}

# Waits until FILE holds a line matching the grep -E PATTERN, while PID lives, SECONDS at most.
_esperar_linha() {
  local arquivo=$1 padrao=$2 pid=$3 limite=$4 inicio=$SECONDS
  until grep -qE "$padrao" "$arquivo" 2>/dev/null; do
    if [ $((SECONDS - inicio)) -ge "$limite" ] || ! kill -0 "$pid" 2>/dev/null; then
      echo "no \"$padrao\" in $arquivo:" >&2
      cat "$arquivo" >&2 2>/dev/null
      return 1
    fi
    sleep 0.1
  done
}

# ---- The stand-in ---------------------------------------------------------------------------

standin_iniciar() {
  local pronto=$TESSORA_TMP/standin.pronto
  rm -f "$pronto"
  fundo standin node "$TESSORA_RAIZ/tools/standin/standin.js" --cert "$TESSORA_TMP/ca/servidor.pem" \
    --chave "$TESSORA_TMP/ca/servidor.key" --endereco 127.0.0.2 --porta 443 --pronto "$pronto"
  TESSORA_STANDIN_PID=$TESSORA_PID
  _esperar_linha "$pronto" controle "$TESSORA_STANDIN_PID" 20 || return 1
  TESSORA_STANDIN=127.0.0.1:$(python3 -c 'import json,sys; print(json.load(sys.stdin)["controle"])' <"$pronto")
}

standin_parar() {
  [ -z "${TESSORA_STANDIN_PID:-}" ] || { kill "$TESSORA_STANDIN_PID"; wait "$TESSORA_STANDIN_PID"; } 2>/dev/null
  TESSORA_STANDIN_PID=
}

# ---- The home network's DNS server ----------------------------------------------------------

dns_rede_zona() { printf '%s\n' "$1" >"$TESSORA_TMP/zona.json"; }

dns_rede_iniciar() {
  dns_rede_zona "$1"
  : >"$TESSORA_TMP/dns_rede.consultas"
  fundo dns_rede node "$TESSORA_LIB_REDE/dns_rede.mjs" --endereco 127.0.0.3 --porta 53 \
    --zona "$TESSORA_TMP/zona.json" --registro "$TESSORA_TMP/dns_rede.consultas"
  _esperar_linha "$TESSORA_TMP/dns_rede.log" '^pronto$' "$TESSORA_PID" 10
}

dns_rede_viu() { grep -q "^${1,,} " "$TESSORA_TMP/dns_rede.consultas"; }

# ---- The proxy ------------------------------------------------------------------------------

tessora_dns_iniciar() {
  fundo tessora-dns "$TESSORA_DNS_BIN" --listen 127.0.0.1:53 \
    --doh-url https://dns.tessora.test/dns-query --pin 127.0.0.2 --ca "$TESSORA_TMP/ca/ca.pem" "$@"
  TESSORA_DNS_PID=$TESSORA_PID
  _esperar_linha "$TESSORA_TMP/tessora-dns.log" '^ouvindo em 127\.0\.0\.1:53$' "$TESSORA_DNS_PID" 20
}

consultar() {
  local nome=$1 tipo=${2:-A} saida
  shift $(($# < 2 ? $# : 2))
  saida=$(dig @127.0.0.1 +time=2 +tries=1 +noall +comments +answer "$@" "$nome" "$tipo" 2>&1)
  python3 -c '
import re, sys
texto = sys.stdin.read()
m = re.search(r"status: ([A-Z]+)", texto)
if not m:
    print("SEM_RESPOSTA")
    sys.exit()
enderecos = [l.split()[-1] for l in texto.splitlines()
             if not l.startswith(";") and len(l.split()) >= 5 and l.split()[3] in ("A", "AAAA")]
print(" ".join([m.group(1)] + enderecos))
' <<<"$saida"
}

esperar_consulta() {
  local nome=$1 esperado=$2 limite=$3 inicio=$SECONDS
  until [ "$(consultar "$nome")" = "$esperado" ]; do
    [ $((SECONDS - inicio)) -lt "$limite" ] || return 1
    sleep 0.2
  done
}
