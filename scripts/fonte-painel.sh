#!/usr/bin/env bash
# Makes the panel's font: Hanken Grotesk, upright, latin subset, as one variable TrueType file
# with the weight axis (100 to 900). Takes the WOFF2 from the npm package below, unpacks it with
# Debian's woff2_decompress and keeps the result in a cache keyed by the package's version.
# Progress goes to stderr; the last line of stdout is the TTF's absolute path.
#   scripts/fonte-painel.sh
# Environment: TESSORA_CACHE (default ~/.cache/tessora).
set -euo pipefail

pacote=@fontsource-variable/hanken-grotesk
versao=5.3.0
# The registry's integrity value for that version: a tarball that differs is refused.
integridade=sha512-DOd0FqL+3cH2dfNy0JtSq9tUfxBz5mLmHMjTU0DOr3E9Zo6wxuatCl53DIPNrSPgCsnuKyM739BTIG5glCLirw==
arquivo=files/hanken-grotesk-latin-wght-normal.woff2

say() { printf '[fonte-painel] %s\n' "$*" >&2; }

cache=${TESSORA_CACHE:-$HOME/.cache/tessora}/fonte-painel/$versao
ttf=$cache/hanken-grotesk-latin-wght.ttf

if [ ! -s "$ttf" ]; then
  for ferramenta in npm woff2_decompress tar openssl base64 /usr/bin/python3; do
    command -v "$ferramenta" >/dev/null || { say "$ferramenta is missing (scripts/setup.sh)"; exit 1; }
  done
  mkdir -p "$cache"
  tmp=$(mktemp -d "$cache/.tmp.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  say "fetching $pacote@$versao"
  # npm pack downloads the tarball only; nothing of the package runs.
  tgz=$(cd "$tmp" && npm pack --silent "$pacote@$versao" | tail -n 1)
  obtida=sha512-$(openssl dgst -sha512 -binary "$tmp/$tgz" | base64 -w0)
  if [ "$obtida" != "$integridade" ]; then
    say "$tgz has integrity $obtida, expected $integridade"
    exit 1
  fi
  tar -xzf "$tmp/$tgz" -C "$tmp" package/LICENSE "package/$arquivo"
  cp "$tmp/package/$arquivo" "$tmp/fonte.woff2"
  say "converting $(basename "$arquivo") to TrueType"
  woff2_decompress "$tmp/fonte.woff2" >&2
  # Only a TrueType file with the weight axis 100..900 reaches the cache. Debian's python3 is
  # named in full: another python3 earlier on the PATH may lack fontTools.
  /usr/bin/python3 - "$tmp/fonte.ttf" <<'PY' >&2
import sys
from fontTools.ttLib import TTFont
fonte = TTFont(sys.argv[1])
if fonte.sfntVersion != "\x00\x01\x00\x00":
    sys.exit("not a TrueType file (glyf outlines)")
eixos = [(a.axisTag, a.minValue, a.defaultValue, a.maxValue) for a in fonte["fvar"].axes] if "fvar" in fonte else []
if eixos != [("wght", 100.0, 400.0, 900.0)]:
    sys.exit("expected one axis wght 100..900 (default 400), found %r" % (eixos,))
print("[fonte-painel] %s, axis wght 100..900" % fonte["name"].getDebugName(5))
PY
  cp "$tmp/package/LICENSE" "$cache/OFL.txt"
  mv "$tmp/fonte.ttf" "$ttf"
  say "cached $(wc -c <"$ttf") bytes"
fi

printf '%s\n' "$ttf"
