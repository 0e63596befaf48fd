#!/usr/bin/env python3
"""The benchmark's one table, from the measurements rodar.sh wrote (medidas.tsv), followed by the
targets of the proxy, each met or missed.

  tabela.py medidas.tsv [medidas.tsv ...]

Each cell is the median over the repetitions, with the range in brackets. QPS is dnsperf's closed
loop (16 clients, 256 queries outstanding) and its loss; p50/p99 are of the run at a fixed rate;
CPU is the server process's time per answered query in the closed loop; RSS is the resident set
after the last repetition, with its private part (heap, stacks, written pages of the libraries).
"""
import csv
import statistics
import sys
from collections import defaultdict

CARGAS = [("acertos", "hits"), ("falhas", "misses"), ("mistura", "mix")]
NOSSOS = ["tessora", "tessora2"]
PARES = ["dnsdist", "dnscrypt", "dnss"]
MIB = 1024.0
MB15_KIB = 15e6 / 1024  # the RSS target, 15 MB, in KiB


def num(x):
    try:
        return float(x)
    except (TypeError, ValueError):
        return None


def mediana(vs):
    vs = [v for v in vs if v is not None]
    return statistics.median(vs) if vs else None


def faixa(vs, fmt):
    vs = sorted(v for v in vs if v is not None)
    if not vs:
        return "n/a"
    if len(vs) == 1:
        return fmt.format(vs[0])
    return f"{fmt.format(statistics.median(vs))} [{fmt.format(vs[0])}..{fmt.format(vs[-1])}]"


def ler(caminhos):
    linhas = []
    for c in caminhos:
        with open(c) as f:
            linhas += list(csv.DictReader(f, delimiter="\t"))
    # (sistema, carga, transporte, tipo) -> [linhas]; memory by system
    medidas = defaultdict(list)
    memoria = defaultdict(list)
    for l in linhas:
        if l["tipo"] == "memoria":
            memoria[l["sistema"]].append((int(l["rep"]), num(l["rss_kb"]), num(l["privado_kb"])))
        else:
            medidas[(l["sistema"], l["carga"], l["transporte"], l["tipo"])].append(l)
    return medidas, memoria


class Celula:
    """The figures of one system for one workload and transport."""

    def __init__(self, medidas, sistema, carga, tr):
        vazao = medidas.get((sistema, carga, tr, "vazao"), [])
        lat = medidas.get((sistema, carga, tr, "latencia"), [])
        self.existe = bool(vazao or lat)
        self.qps_todos = [num(l["qps"]) for l in vazao]
        self.qps = mediana(self.qps_todos)
        perdas = [num(l["perda_pct"]) for l in vazao if num(l["perda_pct"]) is not None]
        self.perda = max(perdas) if perdas else None
        self.cpu = [num(l["cpu_us"]) for l in vazao]
        self.p50_todos = [num(l["p50_ms"]) for l in lat]
        self.p99_todos = [num(l["p99_ms"]) for l in lat]
        self.p50 = mediana(self.p50_todos)
        self.p99 = mediana(self.p99_todos)
        perdas = [num(l["perda_pct"]) for l in lat if num(l["perda_pct"]) is not None]
        self.perda_taxa = max(perdas) if perdas else None


def limite_de(carga, tr):
    """The limit a cell is compared with: the bare responder for hits, the upstream's DoH for
    everything that is forwarded."""
    if carga == "acertos":
        return ("limite", "acertos", tr), f"bare responder ({tr})"
    return ("doh", "hit", "doh"), "upstream DoH (h2load)"


def fmt(v, f="{:.0f}"):
    return "n/a" if v is None else f.format(v)


def main():
    medidas, memoria = ler(sys.argv[1:])
    sistemas = {k[0] for k in medidas}
    nossos = [s for s in NOSSOS if s in sistemas]
    pares = [s for s in PARES if s in sistemas]

    def rss_texto(s):
        m = sorted(memoria.get(s, []))
        if not m:
            return ""
        _, rss, priv = m[-1]
        return f"{rss / MIB:.1f} ({priv / MIB:.1f})"

    cab = ["workload", "tr", "system", "QPS med [min..max]", "loss%", "CPU µs/q", "p50 ms",
           "p99 ms", "loss%@rate", "RSS MiB (priv)", "÷best peer", "÷limit"]
    linhas = [cab]
    alvos = []  # (text, met)
    for carga, nome in CARGAS:
        for tr in ("udp", "tcp"):
            chave_lim, nome_lim = limite_de(carga, tr)
            lim = Celula(medidas, *chave_lim[:3])
            celulas = {s: Celula(medidas, s, carga, tr) for s in nossos + pares}
            celulas = {s: c for s, c in celulas.items() if c.existe}
            if not celulas:
                continue
            melhor_qps = max((s for s in pares if s in celulas and celulas[s].qps is not None),
                             key=lambda s: celulas[s].qps, default=None)
            melhor_p99 = min((s for s in pares if s in celulas and celulas[s].p99 is not None),
                             key=lambda s: celulas[s].p99, default=None)
            if lim.existe:
                linhas.append([nome, tr, nome_lim, faixa(lim.qps_todos, "{:.0f}"), fmt(lim.perda, "{:.3f}"),
                               faixa(lim.cpu, "{:.1f}"), faixa(lim.p50_todos, "{:.3f}"),
                               faixa(lim.p99_todos, "{:.3f}"), fmt(lim.perda_taxa, "{:.3f}"), "", "", ""])
            for s, c in celulas.items():
                r_par = r_lim = ""
                if s in nossos and c.qps is not None:
                    if melhor_qps:
                        r_par = f"{c.qps / celulas[melhor_qps].qps:.2f} ({melhor_qps})"
                    if lim.qps:
                        r_lim = f"{c.qps / lim.qps:.2f}"
                linhas.append([nome, tr, s, faixa(c.qps_todos, "{:.0f}"), fmt(c.perda, "{:.3f}"),
                               faixa(c.cpu, "{:.1f}"), faixa(c.p50_todos, "{:.3f}"),
                               faixa(c.p99_todos, "{:.3f}"), fmt(c.perda_taxa, "{:.3f}"),
                               rss_texto(s), r_par, r_lim])
            linhas.append(None)

            for s in nossos:
                c = celulas.get(s)
                if c is None or c.qps is None:
                    continue
                par = celulas[melhor_qps] if melhor_qps else None
                quem = f"{s} {nome}/{tr}"
                if carga == "acertos" and tr == "udp" and lim.qps:
                    alvos.append((f"{quem}: QPS {c.qps:.0f} >= 90% of the bare responder's "
                                  f"{lim.qps:.0f} ({c.qps / lim.qps:.0%})", c.qps >= 0.9 * lim.qps))
                if carga == "acertos" and tr == "tcp" and par:
                    alvos.append((f"{quem}: QPS {c.qps:.0f} >= best peer's {par.qps:.0f} "
                                  f"({melhor_qps})", c.qps >= par.qps))
                if carga != "acertos":
                    if par:
                        alvos.append((f"{quem}: QPS {c.qps:.0f} >= 2x best peer's {par.qps:.0f} "
                                      f"({melhor_qps}; {c.qps / par.qps:.2f}x)", c.qps >= 2 * par.qps))
                    if lim.qps:
                        alvos.append((f"{quem}: QPS {c.qps:.0f} >= 60% of the upstream's DoH "
                                      f"{lim.qps:.0f} ({c.qps / lim.qps:.0%})", c.qps >= 0.6 * lim.qps))
                    alvos.append((f"{quem}: no loss in the closed loop (worst run {fmt(c.perda, '{:.3f}')}%)",
                                  c.perda is not None and c.perda == 0))
                doh = Celula(medidas, "doh", "hit", "doh")
                if carga != "acertos" and doh.p50 is not None and c.p50 is not None:
                    alvos.append((f"{quem}: p50 {c.p50:.3f} ms within 0.2 ms of the upstream's own "
                                  f"{doh.p50:.3f} ms", c.p50 <= doh.p50 + 0.2))
                if melhor_p99 and c.p99 is not None:
                    p = celulas[melhor_p99].p99
                    alvos.append((f"{quem}: p99 {c.p99:.3f} ms <= best peer's {p:.3f} ms "
                                  f"({melhor_p99})", c.p99 <= p))

    larg = [max(len(str(l[i])) for l in linhas if l) for i in range(len(cab))]
    for i, l in enumerate(linhas):
        if l is None:
            if i != len(linhas) - 1:
                print("-+-".join("-" * w for w in larg))
            continue
        print(" | ".join(str(v).ljust(w) for v, w in zip(l, larg)).rstrip())
        if i == 0:
            print("=+=".join("=" * w for w in larg))

    print("\nRSS after each repetition, MiB (private part):")
    for s in nossos + pares:
        m = sorted(memoria.get(s, []))
        if m:
            print(f"  {s:9} " + "  ".join(f"{r / MIB:.1f} ({p / MIB:.1f})" for _, r, p in m))
    for s in nossos:
        m = sorted(memoria.get(s, []))
        if m:
            rss = [r for _, r, _ in m]
            alvos.append((f"{s}: RSS {rss[-1] / MIB:.1f} MiB <= 15 MB ({MB15_KIB / MIB:.1f} MiB)",
                          rss[-1] <= MB15_KIB))
            if len(rss) > 1:
                alvos.append((f"{s}: RSS flat across repetitions (first {rss[0] / MIB:.1f}, last "
                              f"{rss[-1] / MIB:.1f} MiB, within 5%)", rss[-1] <= rss[0] * 1.05))

    if alvos:
        print("\nTargets:")
        for texto, ok in alvos:
            print(f"  [{'met' if ok else 'MISSED'}] {texto}")


if __name__ == "__main__":
    main()
