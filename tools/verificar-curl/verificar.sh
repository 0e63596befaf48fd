#!/usr/bin/env bash
# Proves the cross-built libcurl under Wine against a local HTTPS server (servidor.mjs, on Node's
# own HTTP/2) that offers h2 through ALPN, with the test certificates of tools/standin/ca.sh, whose
# CA is given to the program with --ca:
#   - HTTP/2 is negotiated and a file arrives whole;
#   - a gzip-encoded answer is decoded;
#   - a certificate from another CA, or for another name, is refused;
#   - the program imports Windows' own DLLs only (static libcurl, nghttp2, zlib and C++ runtime).
# Wine's Schannel checks no server certificate by itself: only the --ca path, where curl checks the
# chain and the name, refuses anything under Wine.
#
#   tools/verificar-curl/verificar.sh BUILD_DIR|EXE
#
# BUILD_DIR is a Windows build folder where the verificar-curl target was built. Wine runs in
# $WINEPREFIX as set (Wine's default otherwise); WINEDEBUG defaults to -all.
set -euo pipefail

alvo=${1:?usage: verificar.sh BUILD_DIR|EXE}
exe=$alvo
[ -d "$alvo" ] && exe=$alvo/tools/verificar-curl/verificar-curl.exe
[ -f "$exe" ] || {
  echo "no $exe: build the verificar-curl target first" >&2
  exit 2
}
exe=$(realpath "$exe")
export WINEDEBUG=${WINEDEBUG:--all}
nome=dns.tessora.test

# Wine 8 presents itself as Windows 7 unless told otherwise, and curl offers ALPN only from
# Windows 8.1 on (Schannel has no ALPN before): this program is told it runs on Windows 10, as the
# product's target does.
timeout 300 wine reg add 'HKCU\Software\Wine\AppDefaults\verificar-curl.exe' /v Version \
  /d win10 /f >/dev/null 2>&1 </dev/null

tmp=$(mktemp -d "${TMPDIR:-/tmp}/verificar-curl.XXXXXX")
servidor=""
encerrar() {
  if [ -n "$servidor" ]; then kill "$servidor" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap encerrar EXIT

# The test CA and its server certificate for the made-up name, and a second CA made the same way
# that signed nothing this server holds.
"$(dirname "$0")/../standin/ca.sh" "$tmp/ca" >"$tmp/ca.log" 2>&1 || { cat "$tmp/ca.log" >&2; exit 2; }
"$(dirname "$0")/../standin/ca.sh" "$tmp/outra" >"$tmp/ca.log" 2>&1 || { cat "$tmp/ca.log" >&2; exit 2; }

# A file that gzip shrinks a lot, so a body that arrived compressed and undecoded shows.
for i in $(seq 1 2000); do echo "linha $i do arquivo de teste"; done >"$tmp/arquivo.txt"

node "$(dirname "$0")/servidor.mjs" "$tmp/ca/servidor.key" "$tmp/ca/servidor.pem" "$tmp/arquivo.txt" \
  >"$tmp/servidor.log" 2>&1 &
servidor=$!
porta=""
for _ in $(seq 1 100); do
  porta=$(head -n 1 "$tmp/servidor.log" 2>/dev/null || true)
  if [[ "$porta" =~ ^[0-9]+$ ]]; then break; fi
  sleep 0.1
done
[[ "$porta" =~ ^[0-9]+$ ]] || {
  cat "$tmp/servidor.log" >&2
  exit 2
}

janelas() { printf 'Z:%s' "${1//\//\\}"; }
ca=$(janelas "$tmp/ca/ca.pem")
resolver=(--resolve "$nome:$porta:127.0.0.1")
url=https://$nome:$porta

# rodar NAME ARGS...: runs the program; its exit code in $rc, its output lines (without the CR
# that Windows' text mode adds) in $saida, its standard error in $erros, the body in $corpo.
rodar() {
  saida=$tmp/$1.out
  erros=$tmp/$1.err
  corpo=$tmp/$1.corpo
  shift
  rc=0
  timeout 300 wine "$exe" --corpo "$(janelas "$corpo")" "$@" >"$saida.crlf" 2>"$erros" \
    </dev/null || rc=$?
  tr -d '\r' <"$saida.crlf" >"$saida"
}
tem() { grep -qxF "$1" "$saida"; }

tamanho=$(stat -c %s "$tmp/arquivo.txt")
caso_h2() {
  rodar h2 --ca "$ca" "${resolver[@]}" "$url/arquivo.txt"
  [ "$rc" -eq 0 ] && tem "http: 2" && tem "status: 200" && tem "content-encoding: -" &&
    tem "corpo: $tamanho bytes" && cmp -s "$corpo" "$tmp/arquivo.txt"
}
caso_gzip() {
  rodar gzip --ca "$ca" "${resolver[@]}" "$url/gzip"
  [ "$rc" -eq 0 ] && tem "http: 2" && tem "status: 200" && tem "content-encoding: gzip" &&
    cmp -s "$corpo" "$tmp/arquivo.txt"
}
caso_outra_ca() {
  rodar outra-ca --ca "$(janelas "$tmp/outra/ca.pem")" "${resolver[@]}" "$url/arquivo.txt"
  [ "$rc" -eq 1 ] && ! grep -q '^status:' "$saida"
}
caso_outro_nome() {
  rodar outro-nome --ca "$ca" --resolve "verificar.invalid:$porta:127.0.0.1" \
    "https://verificar.invalid:$porta/arquivo.txt"
  [ "$rc" -eq 1 ] && ! grep -q '^status:' "$saida"
}

passou=0
falhou=0
for c in h2 gzip outra_ca outro_nome; do
  if "caso_$c"; then
    passou=$((passou + 1))
    echo "ok: $c"
  else
    falhou=$((falhou + 1))
    echo "FAILED: $c (exit $rc)"
    sed 's/^/  | /' "$saida" "$erros"
  fi
done

# Only Windows' own DLLs: nothing of MinGW's runtime, zlib, curl or nghttp2 as a DLL.
permitidas=" kernel32.dll msvcrt.dll ws2_32.dll crypt32.dll secur32.dll bcrypt.dll advapi32.dll normaliz.dll "
importadas=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' |
  tr '[:upper:]\n' '[:lower:] ')
alheias=""
for d in $importadas; do
  if [[ "$permitidas" != *" $d "* ]]; then alheias+=" $d"; fi
done
if [ -z "$alheias" ]; then
  passou=$((passou + 1))
  echo "ok: static (imports: ${importadas% })"
else
  falhou=$((falhou + 1))
  echo "FAILED: static: imports$alheias"
fi

echo "$passou passed, $falhou failed"
[ "$falhou" -eq 0 ]
