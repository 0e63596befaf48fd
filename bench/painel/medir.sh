#!/bin/bash
# Figures for the panel's "/api/status" (a benchmark, not a test: it prints, it asserts nothing):
# latency p50/p99 and requests per second, and the serving process's resident memory before and
# after 10,000 status requests; natively (the panel over fixed actions) and under Wine (the real
# tessora.exe running as the service, with the stand-in, in a namespace of its own). Every
# request opens its own connection: the panel closes each one after its answer.
#   bench/painel/medir.sh NATIVE_BUILD WINDOWS_BUILD
#     NATIVE_BUILD   a build folder with bench_painel (preset linux-release)
#     WINDOWS_BUILD  a build folder of preset windows-teste (tessora, tessora_gravador,
#                    tessora_instalar_ca)
. "$(dirname "$0")/../../tests/wine/lib.sh"
nativo=$(cd "${1:?native build}" && pwd)
entrar_namespace "$@"
bench=$nativo/bench/painel/bench_painel

rss() { awk '/^VmRSS/ {print $2 " kB"}' "/proc/$1/status"; }
rodada() { # PORT: warm-up, then 10,000 requests one at a time and 10,000 over 4 clients
  local porta=$1 pid=$2
  "$bench" carga "$porta" 200 1 >/dev/null
  echo "  memory before: $(rss "$pid")"
  echo "  one client:    $("$bench" carga "$porta" 10000 1)"
  echo "  memory after 10,000 requests: $(rss "$pid")"
  echo "  four clients:  $("$bench" carga "$porta" 10000 4)"
  echo "  memory after 20,000 requests: $(rss "$pid")"
}

echo "== native: the panel over fixed actions ($(nproc) cores)"
"$bench" servir >"$TESSORA_NS_TMP/porta" &
servidor=$!
until [ -s "$TESSORA_NS_TMP/porta" ]; do sleep 0.05; done
rodada "$(cat "$TESSORA_NS_TMP/porta")" "$servidor"
kill "$servidor"

echo "== Wine: tessora.exe as the service ($(wine --version))"
preparar_wine "${2:?windows build}"
standin_iniciar || exit 1
instalar_tessora
servico_criar Tessora "\"$TESSORA_EXE\" servico"
if ! { servico_iniciar Tessora && servico_esperar Tessora RUNNING 60; }; then
  echo "the service did not start"
  exit 1
fi
until curl -s -o /dev/null http://127.0.0.1:48653/api/status; do sleep 0.2; done
# Other suites' services may run beside this one: the one in this network namespace.
for p in $(pgrep -f 'tessora\.exe.? servico'); do
  [ "$(readlink "/proc/$p/ns/net")" = "$(readlink /proc/self/ns/net)" ] && pid=$p
done
rodada 48653 "$pid"
servico_parar Tessora
servico_apagar Tessora
