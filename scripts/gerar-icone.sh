#!/bin/sh
# Draws assets/tessora.ico from assets/icone.svg: nine 32-bit PNG images (16 to 256 pixels),
# stored as PNG inside the ICO. The .ico is committed, so building never needs these tools for it;
# the tray's two icons are drawn by the build with this script (agente/bandeja/).
# Needs Debian's librsvg2-bin (rsvg-convert) and icoutils (icotool).
#   scripts/gerar-icone.sh [source.svg [output.ico [source-16.svg]]]
# source-16.svg, when given, is the picture drawn for 16 pixels and replaces the scaled-down
# source in the 16-pixel image.
set -eu

raiz=$(cd "$(dirname "$0")/.." && pwd)
svg=${1:-$raiz/assets/icone.svg}
ico=${2:-$raiz/assets/tessora.ico}
svg16=${3:-$svg}
for ferramenta in rsvg-convert icotool; do
  command -v "$ferramenta" >/dev/null || { echo "$ferramenta is missing" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

set --
for tamanho in 16 20 24 32 40 48 64 128 256; do
  png=$tmp/$tamanho.png
  fonte=$svg
  [ "$tamanho" != 16 ] || fonte=$svg16
  rsvg-convert --width="$tamanho" --height="$tamanho" --format=png --output="$png" "$fonte"
  # Colour type 6 (RGBA) at 8 bits per channel, i.e. 32 bits per pixel with alpha.
  tipo=$(od -An -tu1 -j24 -N2 "$png" | tr -s ' ')
  if [ "$tipo" != " 8 6" ]; then
    echo "$png is not 8-bit RGBA (bit depth and colour type:$tipo)" >&2
    exit 1
  fi
  # --raw keeps each image as PNG inside the ICO instead of converting it to a bitmap.
  set -- "$@" --raw="$png"
done
icotool --create --output="$tmp/saida.ico" "$@"
mv "$tmp/saida.ico" "$ico"
echo "$ico"
