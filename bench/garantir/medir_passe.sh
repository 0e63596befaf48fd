#!/bin/bash
# Measures the service's enforcement pass in the real tessora.exe under Wine: the wall time of each
# 10-second pass, from the loop thread's wake-up to its next wait, seen by `perf trace` on the
# running service; with both adapters already right (nothing runs) and with both wrong (netsh for
# each, then the flush). Prints figures; checks nothing. Needs perf (Debian's linux-perf) and root.
#   bench/garantir/medir_passe.sh BUILD [PASSES]
# BUILD is a windows-teste build with the targets tessora, tessora_gravador and tessora_instalar_ca.
# shellcheck source=../../tests/wine/lib.sh
. "$(dirname "$0")/../../tests/wine/lib.sh"
entrar_namespace "$@"
preparar_wine "$1"
passes=${2:-3}
command -v perf >/dev/null || { echo "perf is missing (Debian's linux-perf)" >&2; exit 1; }

adicionar_adaptador tsr0 192.0.2.10/24 2001:db8:1::10/64
adicionar_adaptador tsr1 198.51.100.10/24
sysctl -qw net.ipv6.conf.tsr1.disable_ipv6=1
instalar_tessora
servico_criar Tessora "\"$TESSORA_EXE\" servico" || exit 1

# The loop thread is the one that, between two waits of several seconds, makes the most system
# calls: its pass. perf trace prints each call at its end, with its start time and duration (ms).
analisar() {
  python3 - "$1" "$2" <<'EOF'
import collections, re, sys
arquivo, rotulo = sys.argv[1:3]
chamadas = collections.defaultdict(list)
for linha in open(arquivo):
    m = re.match(r"\s*([\d.]+) \(\s*([\d.]+) ms\): \S+?/(\d+) ", linha)
    if m:
        chamadas[m.group(3)].append((float(m.group(1)), float(m.group(2))))
melhor = None
for tid, cs in chamadas.items():
    passes, inicio, n = [], None, 0
    for t, d in cs:
        if d >= 5000:  # a wait for the next tick
            if inicio is not None and n:
                passes.append((t - inicio, n))
            inicio, n = t + d, 0
        else:
            n += 1
    if passes and (melhor is None or sum(p[1] for p in passes) > sum(p[1] for p in melhor[1])):
        melhor = (tid, passes)
if not melhor:
    sys.exit(f"{rotulo}: no pass seen")
tid, passes = melhor
tempos = sorted(p[0] for p in passes)
print(f"{rotulo}: {len(passes)} passes, wall ms each: " +
      ", ".join(f"{p[0]:.1f} ({p[1]} calls)" for p in passes) +
      f"; median {tempos[len(tempos) // 2]:.1f} ms")
EOF
}

medir() { # ROTULO RESOLV
  printf '%s\n' "$2" >/etc/resolv.conf
  gravador_limpar
  servico_iniciar Tessora && servico_esperar Tessora RUNNING 60 || exit 1
  local pid
  pid=$(pgrep -f 'tessora\.exe.? servico' | head -n1)
  # Ticks come every 10 s from the start. A pass counts once the wait after it has ended, and the
  # first tick traced ends a wait whose start was not seen: two periods more than the passes.
  timeout -s INT $(((passes + 2) * 10)) perf trace -p "$pid" -o "$TESSORA_TMP/$1.perf" 2>/dev/null
  servico_parar Tessora && servico_esperar Tessora STOPPED 60 || exit 1
  analisar "$TESSORA_TMP/$1.perf" "$1"
  nota "$1: $(gravador_linhas | grep -c '^netsh ') netsh and $(gravador_linhas | grep -c '^ipconfig ') flushes recorded"
}

nota "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# Wine gives every adapter the resolver's servers, read once per process.
medir "adapters right" "nameserver 127.0.0.1"
medir "adapters wrong" "nameserver 192.0.2.53"
nota "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
