#!/usr/bin/env bash
# The style checks that CI enforces, each an error when it finds anything:
#   1. clang-format: every C++ file is formatted as .clang-format says;
#   2. shellcheck: every shell script of the project (settings in .shellcheckrc);
#   3. clang-tidy (checks in .clang-tidy): the agent's portable sources through a native build's
#      compile_commands.json, and its Win32 files, the exe's entry and the setup's helper through
#      the MinGW build's, parsed by clang with the MinGW target; the tests, the Wine probes, the
#      tools and the benchmarks with the naming check alone.
#   scripts/estilo.sh [BUILD [BUILD_WINDOWS]]
#     BUILD: a configured native build folder (default build/linux);
#     BUILD_WINDOWS: the MinGW build folder (default build/windows-teste), configured here with its
#     preset, which needs TESSORA_DEPS_WINDOWS (scripts/deps-windows.sh) when it is not yet.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}
build_windows=${2:-build/windows-teste}

falhou=0
etapa() { printf '[estilo] %s\n' "$*"; }

mapfile -t cpp < <(git ls-files '*.cpp' '*.h' '*.inc')
etapa "clang-format: ${#cpp[@]} files"
clang-format --dry-run -Werror "${cpp[@]}" || falhou=1

mapfile -t sh < <(git ls-files '*.sh')
etapa "shellcheck: ${#sh[@]} scripts"
shellcheck -x "${sh[@]}" || falhou=1

if [ ! -f "$build/compile_commands.json" ]; then
  etapa "error: $build/compile_commands.json missing (cmake --preset linux)"
  exit 1
fi
# Only the database is needed of the MinGW build: configuring is enough, and takes seconds.
if [ "$build_windows" = build/windows-teste ] &&
  ! cmake --preset windows-teste >"$build/cmake-windows-estilo.log" 2>&1; then
  etapa "error: cmake --preset windows-teste failed (TESSORA_DEPS_WINDOWS from" \
    "scripts/deps-windows.sh?); see $build/cmake-windows-estilo.log"
  exit 1
fi
if [ ! -f "$build_windows/compile_commands.json" ]; then
  etapa "error: $build_windows/compile_commands.json missing"
  exit 1
fi

# The files of each database, in two lists: the agent's own (every check) and the rest (names).
# Files that use Asio's coroutines, or include a header that declares one, are left out (the DNS
# proxy, its plain-DNS client, the captive-portal probe and their tests): clang 14 cannot parse
# them against libstdc++ 12, and what it then reports (by-value coroutine parameters) is wrong.
# The Windows list takes only what the native one has not already covered. The fuzzers are in
# neither database.
listar() {
  python3 - "$@" <<'EOF'
import json, os, re, subprocess, sys
banco, ja, saida_proprios, saida_nomes = sys.argv[1:5]
raiz = os.getcwd() + "/"
rastreados = set(subprocess.run(["git", "ls-files", "*.cpp"], capture_output=True, text=True,
                                check=True).stdout.split())
corotina = re.compile(r"\bco_await\b|\bco_spawn\b|asio::awaitable")
def texto(a):
    with open(a, encoding="utf-8", errors="replace") as f:
        return f.read()
cabecalhos = {os.path.basename(h) for h in subprocess.run(
    ["git", "ls-files", "*.h"], capture_output=True, text=True, check=True).stdout.split()
    if corotina.search(texto(h))}
def usaCorotinas(a):
    t = texto(a)
    return bool(corotina.search(t)) or any(f'"{h}"' in t for h in cabecalhos)
def arquivos(caminho):
    with open(caminho) as f:
        return {e["file"][len(raiz):] for e in json.load(f) if e["file"].startswith(raiz)}
vistos = arquivos(ja) if ja else set()
proprios, nomes = [], []
for a in sorted(arquivos(banco) & rastreados - vistos):
    if usaCorotinas(a):
        continue
    (proprios if a.split("/")[0] in ("agente", "cmd", "instalador") else nomes).append(a)
for lista, destino in ((proprios, saida_proprios), (nomes, saida_nomes)):
    with open(destino, "w") as f:
        f.write("".join(a + "\n" for a in lista))
EOF
}
listar "$build/compile_commands.json" "" "$build/tidy-proprios.txt" "$build/tidy-nomes.txt"
listar "$build_windows/compile_commands.json" "$build/compile_commands.json" \
  "$build/tidy-proprios-windows.txt" "$build/tidy-nomes-windows.txt"

# The sanitizer flags of the debug build mean nothing to clang-tidy; GCC-only warnings neither.
comuns=(--quiet --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-unused-command-line-argument)
# clang finds MinGW's C headers by itself, but not libstdc++'s under GCC's "12-posix" folder: it
# is given the folders the cross compiler itself searches.
windows=(--extra-arg=--target=x86_64-w64-mingw32)
while read -r pasta; do
  windows+=("--extra-arg=-isystem$pasta")
done < <(x86_64-w64-mingw32-g++-posix -E -x c++ -v - </dev/null 2>&1 | sed -n 's|^ \(/.*/c++.*\)$|\1|p')

tidy() {  # LIST DATABASE LOG [ARGUMENTS...]
  local lista=$1 banco=$2 log=$3
  shift 3
  [ -s "$lista" ] || return 0
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$banco" "${comuns[@]}" "$@" <"$lista" >"$log" 2>&1
}
nomes=('--checks=-*,readability-identifier-naming')
total=$(cat "$build"/tidy-{proprios,nomes,proprios-windows,nomes-windows}.txt | wc -l)
etapa "clang-tidy: $total files ($(wc -l <"$build/tidy-proprios-windows.txt") of the agent's" \
  "through the MinGW build; tests, probes, tools and benchmarks for names only)"
erros=0
rm -f "$build"/clang-tidy*.log
tidy "$build/tidy-proprios.txt" "$build" "$build/clang-tidy.log" || erros=1
tidy "$build/tidy-nomes.txt" "$build" "$build/clang-tidy-nomes.log" "${nomes[@]}" || erros=1
tidy "$build/tidy-proprios-windows.txt" "$build_windows" "$build/clang-tidy-windows.log" \
  "${windows[@]}" || erros=1
tidy "$build/tidy-nomes-windows.txt" "$build_windows" "$build/clang-tidy-nomes-windows.log" \
  "${windows[@]}" "${nomes[@]}" || erros=1
if [ $erros = 1 ]; then
  cat "$build"/clang-tidy*.log | grep -E 'error:|warning:' | sort -u || cat "$build"/clang-tidy*.log
  falhou=1
fi

if [ $falhou = 0 ]; then etapa "all clean"; else etapa "style checks failed"; fi
exit $falhou
