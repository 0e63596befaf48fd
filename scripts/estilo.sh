#!/usr/bin/env bash
# The style checks that CI enforces, each an error when it finds anything:
#   1. clang-format: every C++ file is formatted as .clang-format says;
#   2. shellcheck: every shell script of the project (settings in .shellcheckrc);
#   3. clang-tidy: the portable sources, through a native build's compile_commands.json
#      (checks in .clang-tidy). The Win32 files are not in that database.
#   scripts/estilo.sh [BUILD]     BUILD: a configured native build folder (default build/linux)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}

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
# Our own translation units only: the tests and tools use the same headers and are covered
# through them. dnsproxy.cpp is left out: clang 14 cannot parse Asio's coroutines against
# libstdc++ 12, and what it then reports (by-value coroutine parameters) is wrong there.
mapfile -t fontes < <(git ls-files 'agente/*.cpp' | grep -v -e '_windows\.cpp$' -e '/dnsproxy\.cpp$')
etapa "clang-tidy: ${#fontes[@]} files"
# The sanitizer flags of the debug build mean nothing to clang-tidy; GCC-only warnings neither.
if ! printf '%s\n' "${fontes[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet \
    --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-unused-command-line-argument \
    >"$build/clang-tidy.log" 2>&1; then
  grep -E 'error:|warning:' "$build/clang-tidy.log" | sort -u || cat "$build/clang-tidy.log"
  falhou=1
fi

if [ $falhou = 0 ]; then etapa "all clean"; else etapa "style checks failed"; fi
exit $falhou
