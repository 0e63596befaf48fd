#!/usr/bin/env bash
# The panel's HTTP server library, cpp-httplib, as the one self-contained header that Debian's
# source package carries (Debian's own patches applied), for the native and the Windows builds
# alike. Why the source package and not Debian's binary one: docs/build.md.
#
# The header goes to a folder in the user's cache named after the source version; the link
# httplib-atual beside it names the current one (the CMake build looks there), and the folder is
# the last line on stdout. A rerun with the folder in place takes no time. Needs deb-src entries in
# apt's sources, which scripts/deps-windows.sh adds when there are none.
set -euo pipefail

base="${XDG_CACHE_HOME:-$HOME/.cache}/tessora"
say() { printf '[httplib] %s\n' "$*" >&2; }

# The version of the binary package when it is installed (the two then match), else the newest
# source that apt knows.
versao=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev 2>/dev/null || true)
if [ -z "$versao" ]; then
  versao=$(apt-cache showsrc --only-source cpp-httplib 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n1)
fi
[ -n "$versao" ] || { say "apt knows no cpp-httplib"; exit 1; }
pasta=$base/httplib-$(printf '%s' "$versao" | tr -c 'A-Za-z0-9.+-' '_')

if [ ! -f "$pasta/httplib.h" ]; then
  mkdir -p "$base"
  exec 9>"$base/httplib.lock"
  flock 9
  if [ ! -f "$pasta/httplib.h" ]; then
    obra=$(mktemp -d "${TMPDIR:-/tmp}/tessora-httplib.XXXXXX")
    trap 'rm -rf "$obra"' EXIT
    say "apt-get source cpp-httplib=$versao"
    (cd "$obra" && apt-get source --download-only "cpp-httplib=$versao" >"$obra/download.log" 2>&1) || {
      cat "$obra/download.log" >&2
      say "no source package: run scripts/deps-windows.sh once (it adds deb-src entries)"
      exit 1
    }
    dpkg-source -x "$obra"/cpp-httplib_*.dsc "$obra/fonte" >"$obra/extrair.log" 2>&1 || {
      cat "$obra/extrair.log" >&2
      exit 1
    }
    novo=$pasta.novo.$$
    rm -rf "$novo"
    mkdir -p "$novo"
    cp "$obra/fonte/httplib.h" "$obra/fonte/LICENSE" "$novo/"
    rm -rf "$pasta"
    mv "$novo" "$pasta"
  fi
fi
ln -sfn "$(basename "$pasta")" "$base/.httplib-atual.$$"
mv -T "$base/.httplib-atual.$$" "$base/httplib-atual"
printf '%s\n' "$pasta"
