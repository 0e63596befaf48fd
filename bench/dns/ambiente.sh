# shellcheck shell=bash
# $aqui and $trabalho are set by the script that sources this file.
# shellcheck disable=SC2154
# Shared by rodar.sh, repouso.sh and confiabilidade.sh, sourced inside their network namespace:
# the test CA and the upstream's certificate (the stand-in's, tools/standin/ca.sh), the query
# files, a log folder ($logs: the caller's when it set one, a new one otherwise), the cleanup of
# the processes listed in $nossos, and the DoH upstream (dnsdist making up every answer, with
# FIOS_DOH threads, 1 by default) on 127.0.0.2:443, started and answering. Expects $aqui and
# $trabalho.
mkdir -p "$trabalho"/{conf,dados}
ca=$trabalho/ca
"$aqui/../../tools/standin/ca.sh" "$ca"
[ -s "$trabalho/conf/console.key" ] || (umask 077 && openssl rand -base64 32 >"$trabalho/conf/console.key")
dados=$trabalho/dados
[ -s "$dados/mistura.txt" ] || python3 "$aqui/dados.py" fixos "$dados"
logs=${logs:-$(mktemp -d /tmp/tessora-bench-dns.XXXXXX)}

nossos=()
encerrar() {
  local p
  for p in "${nossos[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${nossos[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap encerrar EXIT
trap 'exit 130' INT TERM

sed -e "s|@CHAVE_CONSOLE@|$(cat "$trabalho/conf/console.key")|" -e "s|@FIOS_DOH@|${FIOS_DOH:-1}|" \
  -e "s|@CERT@|$ca/servidor.pem|" -e "s|@CHAVE@|$ca/servidor.key|" \
  "$aqui/conf/upstream.lua" >"$trabalho/conf/upstream.lua"

# Starts the upstream (again, after it was killed) and waits until it answers; its pid goes to
# $logs/upstream.pid.
iniciarUpstream() {
  dnsdist --supervised --disable-syslog -C "$trabalho/conf/upstream.lua" >>"$logs/upstream.log" 2>&1 &
  echo "$!" >"$logs/upstream.pid"
  nossos+=("$!")
  local _
  for _ in $(seq 51); do
    dig @127.0.0.2 +time=1 +tries=1 +short dns.tessora.test 2>/dev/null | grep -q 127.0.0.2 && return 0
    sleep 0.2
  done
  echo "the upstream did not start (see $logs/upstream.log)" >&2
  return 1
}
iniciarUpstream || exit 1

