# shellcheck shell=bash
# Shared by the shell suites (tests/wine/lib.sh, tests/rede/lib.sh): TAP-style checks and the
# client of the stand-in's control port.
#
# Checks
#   verificar DESC COMANDO ARGS...  runs the command; ok when it exits 0
#   verificar_igual DESC ESPERADO OBTIDO
#   verificar_contem DESC AGULHA TEXTO
#   nota TEXTO                      "# TEXTO"
#   concluir                        prints the summary; exits 1 when anything failed
# The stand-in's control port, at TESSORA_STANDIN ("127.0.0.1:PORT", set by the harness that
# started it)
#   standin METODO CAMINHO [JSON]   one request to the control port (e.g. PUT /doh '{"status":503}')
#   standin_listar PREFIXO CAMPO... one tab-separated line per recorded request whose path starts
#                                   with PREFIXO; CAMPO is a record key (metodo, caminho, versao,
#                                   sni, autoridade, conexao...), h:NAME (a header's value), corpo
#                                   (the body as text) or corpo_hex
#   standin_contar PREFIXO          how many requests were recorded under PREFIXO
#   standin_esperar PREFIXO N SEGUNDOS
#                                   waits until at least N are

TESSORA_VERIFICACOES=0
TESSORA_FALHAS=0

# ---- Checks ---------------------------------------------------------------------------------

nota() { printf '# %s\n' "$*"; }

_resultado() {
  TESSORA_VERIFICACOES=$((TESSORA_VERIFICACOES + 1))
  if [ "$1" = 0 ]; then
    printf 'ok - %s\n' "$2"
  else
    TESSORA_FALHAS=$((TESSORA_FALHAS + 1))
    printf 'not ok - %s\n' "$2"
  fi
}

verificar() {
  local desc=$1
  shift
  "$@"
  _resultado $? "$desc"
}

verificar_igual() {
  if [ "$2" = "$3" ]; then
    _resultado 0 "$1"
  else
    _resultado 1 "$1"
    nota "  expected: $2"
    nota "  got:      $3"
  fi
}

verificar_contem() {
  case $3 in
    *"$2"*) _resultado 0 "$1" ;;
    *)
      _resultado 1 "$1"
      nota "  missing: $2"
      ;;
  esac
}

concluir() {
  nota "$TESSORA_VERIFICACOES checks, $TESSORA_FALHAS failed"
  [ "$TESSORA_FALHAS" = 0 ] || exit 1
  exit 0
}

# ---- The stand-in's control port ---------------------------------------------------------

standin() {
  python3 -c '
import sys, urllib.error, urllib.request
endereco, metodo, caminho = sys.argv[1:4]
corpo = sys.argv[4].encode() if len(sys.argv) > 4 else None
cabecalhos = {"content-type": "application/json"} if corpo else {}
pedido = urllib.request.Request(f"http://{endereco}{caminho}", corpo, cabecalhos, method=metodo)
try:
    with urllib.request.urlopen(pedido, timeout=10) as r:
        sys.stdout.write(r.read().decode())
except urllib.error.HTTPError as e:
    sys.stderr.write(f"stand-in: {metodo} {caminho}: {e.code} {e.read().decode()}")
    sys.exit(1)
' "$TESSORA_STANDIN" "$@"
}

standin_listar() {
  local prefixo=$1
  shift
  standin GET "/pedidos?prefixo=$prefixo" | python3 -c '
import base64, json, sys
campos = sys.argv[1:]
for r in json.load(sys.stdin):
    corpo = base64.b64decode(r.get("corpo") or "")
    valores = []
    for c in campos:
        if c == "corpo":
            valores.append(corpo.decode("utf-8", "replace"))
        elif c == "corpo_hex":
            valores.append(corpo.hex())
        elif c.startswith("h:"):
            valores.append(next((v for n, v in r["cabecalhos"] if n == c[2:]), "-"))
        else:
            valores.append(str(r.get(c, "-")))
    print("\t".join(valores))
' "$@"
}

standin_contar() { standin GET "/pedidos?prefixo=$1" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))'; }

standin_esperar() {
  local prefixo=$1 quantos=$2 limite=$3 inicio=$SECONDS
  until [ "$(standin_contar "$prefixo")" -ge "$quantos" ]; do
    [ $((SECONDS - inicio)) -lt "$limite" ] || return 1
    sleep 0.2
  done
}

