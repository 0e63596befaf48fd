#!/usr/bin/env bash
# Browser tests of the panel pages: lints both pages, checks that their logo still matches the
# application icon's emblem, then drives them in headless Chromium against the fake panel
# (servidor-falso.mjs) on a free loopback port. Prints the screenshots' paths and closes with
# "N passed, N failed"; exit status 1 on any failed check.
#   tests/navegador/rodar.sh
# Environment: ARTEFATOS (screenshots; default build/artefatos/paginas), CHROMIUM
# (default /usr/bin/chromium).
set -uo pipefail

aqui=$(cd "$(dirname "$0")" && pwd)
raiz=$(cd "$aqui/../.." && pwd)
export ARTEFATOS=${ARTEFATOS:-$raiz/build/artefatos/paginas}
export CHROMIUM=${CHROMIUM:-/usr/bin/chromium}

aprovados=0
reprovados=0
say() { printf '[navegador] %s\n' "$*" >&2; }
resultado() { # nome, status
  if [ "$2" -eq 0 ]; then
    aprovados=$((aprovados + 1)); echo "ok    $1"
  else
    reprovados=$((reprovados + 1)); echo "FALHA $1"
  fi
}
encerrar() {
  echo "$aprovados passed, $reprovados failed"
  [ "$reprovados" -eq 0 ]
  exit
}

for ferramenta in node npm "$CHROMIUM" /usr/bin/python3; do
  if ! command -v "$ferramenta" >/dev/null; then
    say "$ferramenta is missing (scripts/setup.sh installs it)"
    resultado "tools present" 1
    encerrar
  fi
done

# npm ci whenever the lock file is newer than what was installed.
if [ ! -f "$aqui/node_modules/.package-lock.json" ] ||
  [ "$aqui/package-lock.json" -nt "$aqui/node_modules/.package-lock.json" ]; then
  say "installing the test modules (npm ci)"
  # --ignore-scripts: no install script runs, so nothing downloads a browser.
  if ! (cd "$aqui" && npm ci --ignore-scripts --no-audit --no-fund >&2); then
    resultado "npm ci" 1
    encerrar
  fi
fi

fonte=$("$raiz/scripts/fonte-painel.sh" | tail -n 1)
if [ ! -s "$fonte" ]; then
  resultado "the panel font is made" 1
  encerrar
fi

(cd "$aqui" && npx --no-install html-validate "$raiz/assets/painel/painel.html" "$raiz/assets/painel/desinstalar.html")
resultado "both pages pass html-validate" $?

/usr/bin/python3 "$raiz/scripts/gerar-logo.py" --verificar "$fonte"
resultado "the pages' logo is the one drawn from assets/icone.svg" $?

tmp=$(mktemp -d)
servidor=
limpar() {
  if [ -n "$servidor" ]; then kill "$servidor" 2>/dev/null; wait "$servidor" 2>/dev/null; fi
  rm -rf "$tmp"
}
trap limpar EXIT

node "$aqui/servidor-falso.mjs" --paginas "$raiz/assets/painel" --fonte "$fonte" >"$tmp/pronto" 2>"$tmp/servidor.log" &
servidor=$!
porta=
for _ in $(seq 100); do
  porta=$(sed -n 's/^{"porta":\([0-9]*\)}$/\1/p' "$tmp/pronto")
  [ -n "$porta" ] && break
  kill -0 "$servidor" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$porta" ]; then
  cat "$tmp/servidor.log" >&2
  resultado "the fake panel starts" 1
  encerrar
fi
say "fake panel on http://127.0.0.1:$porta"

BASE=http://127.0.0.1:$porta node "$aqui/paginas.mjs" | tee "$tmp/saida"
status=${PIPESTATUS[0]}
linha=$(grep -E '^paginas\.mjs: [0-9]+ passed, [0-9]+ failed' "$tmp/saida" | tail -n 1)
if [ -n "$linha" ]; then
  read -r a r <<<"$(sed -E 's/^paginas\.mjs: ([0-9]+) passed, ([0-9]+) failed.*/\1 \2/' <<<"$linha")"
  aprovados=$((aprovados + a)); reprovados=$((reprovados + r))
  if [ "$status" -ne 0 ] && [ "$r" -eq 0 ]; then resultado "paginas.mjs exits 0" 1; fi
else
  resultado "paginas.mjs runs to its end" 1
fi
if [ -s "$tmp/servidor.log" ]; then
  say "fake panel's messages:"; cat "$tmp/servidor.log" >&2
fi
encerrar
