#!/usr/bin/env bash
# Prints, as its last line on stdout, the path of the TrueType font that the panel's pages use;
# the build embeds that file. Stand-in until the font pipeline lands: a TrueType font that a Debian
# package installs (fonts-dejavu-core, in scripts/setup.sh).
set -euo pipefail
fonte=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[ -f "$fonte" ] || { echo "$fonte is missing: run scripts/setup.sh" >&2; exit 1; }
printf '%s\n' "$fonte"
