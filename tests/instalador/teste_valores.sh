#!/bin/bash
# The product setup's guard (instalador/verificar_valores.cmake) over a table of settings: what
# cannot reach the online service, and a tray with the test build's poll period or trace file, are
# refused unless the setup is the test one.
#
#   tests/instalador/teste_valores.sh
set -uo pipefail
raiz=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
falhas=0
n=0

# host DNS | host API | address | product setup accepted? (1/0)
casos=(
  "dns.exemplo.com.br|api.exemplo.com.br|45.12.3.4|1"
  "dns.exemplo.com.br|api.exemplo.com.br|203.0.113.80|0"   # the placeholder of the windows preset
  "dns.exemplo.com.br|api.exemplo.com.br|192.0.2.1|0"
  "dns.exemplo.com.br|api.exemplo.com.br|198.51.100.255|0"
  "dns.exemplo.com.br|api.exemplo.com.br|198.51.101.1|1"    # just outside a documentation range
  "dns.exemplo.com.br|api.exemplo.com.br|192.0.20.1|1"      # a prefix of one, not in it
  "dns.exemplo.com.br|api.exemplo.com.br|127.0.0.2|0"       # the stand-in's loopback address
  "dns.tessora.test|api.exemplo.com.br|45.12.3.4|0"
  "dns.exemplo.com.br|api.tessora.TEST.|45.12.3.4|0"        # any case, a trailing dot
  "dns.exemplo.com.br|api.contest|45.12.3.4|1"              # ends in "test", not ".test"
  "dns.exemplo.com.br|api.exemplo.com.br|45.12.3.256|0"
  "dns.exemplo.com.br|api.exemplo.com.br|45.12.3|0"
  "dns.exemplo.com.br|api.exemplo.com.br||0"
  "dns|api.exemplo.com.br|45.12.3.4|0"
)

verifica() { # DNS API IP TESTE [more -D arguments of the guard]
  printf '#define TESSORA_HOST_DNS "%s"\n#define TESSORA_HOST_API "%s"\n#define TESSORA_IP_SERVICO "%s"\n' \
    "$1" "$2" "$3" >"$tmp/config.h"
  cmake -DCABECALHO="$tmp/config.h" -DTESTE="$4" "${@:5}" -P "$raiz/instalador/verificar_valores.cmake" \
    >"$tmp/saida.txt" 2>&1
}

for caso in "${casos[@]}"; do
  IFS='|' read -r dns api ip aceito <<<"$caso"
  n=$((n + 1))
  verifica "$dns" "$api" "$ip" OFF
  obtido=$((1 - ($? != 0)))
  if [ "$obtido" = "$aceito" ]; then
    echo "ok - product setup, $dns $api $ip: $([ "$aceito" = 1 ] && echo accepted || echo refused)"
  else
    falhas=$((falhas + 1))
    echo "not ok - product setup, $dns $api $ip: expected $aceito, got $obtido"
    sed 's/^/#   /' "$tmp/saida.txt"
  fi
  # The test setup takes every one of them.
  n=$((n + 1))
  if verifica "$dns" "$api" "$ip" ON; then
    echo "ok - test setup, $dns $api $ip: accepted"
  else
    falhas=$((falhas + 1))
    echo "not ok - test setup, $dns $api $ip: refused"
  fi
done

# The tray's settings, with real host settings: a build folder of the test preset reused for the
# product keeps its 2-second poll and its trace file unless the guard stops them.
# poll period | trace | product setup accepted? (1/0) | what the refusal names
bandeja=(
  "20000|OFF|1|"
  "20000||1|"
  "2000|OFF|0|TESSORA_BANDEJA_PERIODO_MS 2000 is not the product's 20000"
  "200000|OFF|0|TESSORA_BANDEJA_PERIODO_MS 200000 is not the product's 20000"
  "20000|ON|0|TESSORA_BANDEJA_TRACO is on"
  "2000|ON|0|TESSORA_BANDEJA_TRACO is on"
)
for caso in "${bandeja[@]}"; do
  IFS='|' read -r periodo traco aceito motivo <<<"$caso"
  args=(-DPERIODO_BANDEJA="$periodo" -DPERIODO_PRODUTO=20000 -DTRACO_BANDEJA="$traco")
  n=$((n + 1))
  verifica dns.exemplo.com.br api.exemplo.com.br 45.12.3.4 OFF "${args[@]}"
  obtido=$((1 - ($? != 0)))
  if [ "$obtido" = "$aceito" ] && { [ -z "$motivo" ] || grep -qF -- "$motivo" "$tmp/saida.txt"; }; then
    echo "ok - product setup, tray polling every $periodo ms, trace '$traco': $([ "$aceito" = 1 ] && echo accepted || echo refused)"
  else
    falhas=$((falhas + 1))
    echo "not ok - product setup, tray polling every $periodo ms, trace '$traco': expected $aceito ($motivo), got $obtido"
    sed 's/^/#   /' "$tmp/saida.txt"
  fi
  n=$((n + 1))
  if verifica dns.exemplo.com.br api.exemplo.com.br 45.12.3.4 ON "${args[@]}"; then
    echo "ok - test setup, tray polling every $periodo ms, trace '$traco': accepted"
  else
    falhas=$((falhas + 1))
    echo "not ok - test setup, tray polling every $periodo ms, trace '$traco': refused"
  fi
done

# A refusal names what is wrong and where the real values go.
n=$((n + 1))
verifica dns.tessora.test api.exemplo.com.br 203.0.113.80 OFF
saida=$(tr '\n' ' ' <"$tmp/saida.txt")
if [[ $saida == *"TESSORA_IP_SERVICO 203.0.113.80 is in a documentation range"* &&
  $saida == *"TESSORA_HOST_DNS dns.tessora.test ends in .test"* && $saida == *docs/build.md* ]]; then
  echo "ok - the refusal names each wrong setting and docs/build.md"
else
  falhas=$((falhas + 1))
  echo "not ok - the refusal names each wrong setting and docs/build.md"
  sed 's/^/#   /' "$tmp/saida.txt"
fi

# A missing header is an error, not a pass.
n=$((n + 1))
if cmake -DCABECALHO="$tmp/nao-existe.h" -P "$raiz/instalador/verificar_valores.cmake" >/dev/null 2>&1; then
  falhas=$((falhas + 1))
  echo "not ok - a missing settings header stops the build"
else
  echo "ok - a missing settings header stops the build"
fi

echo "# $n checks, $falhas failed"
[ "$falhas" = 0 ]
