#!/usr/bin/env python3
"""Query files for dnsperf, and the DoH request body for h2load.

  dados.py fixos PASTA             acertos.txt (100 names), mistura.txt (Zipf over 50,000 names,
                                   1,000,000 queries, fixed seed), consulta.bin (one DNS query)
  dados.py unicos MARCA N ARQUIVO  N names never asked before: MARCA must be new for every run
"""
import bisect
import os
import random
import struct
import sys

ZONA = "bench.test"


def publicar(caminho, conteudo, modo="w"):
    # Written aside and renamed, so that an interrupted run never leaves a short file behind.
    provisorio = caminho + ".parcial"
    with open(provisorio, modo) as f:
        f.write(conteudo)
    os.replace(provisorio, caminho)


def fixos(pasta):
    os.makedirs(pasta, exist_ok=True)
    publicar(os.path.join(pasta, "acertos.txt"), "".join(f"h{i}.{ZONA} A\n" for i in range(100)))

    # Zipf with s = 1 over 50,000 names: the name of rank k is asked with weight 1/k, which is
    # roughly how a computer's own lookups spread over the names it uses.
    nomes, consultas = 50_000, 1_000_000
    acumulado, total = [], 0.0
    for k in range(1, nomes + 1):
        total += 1.0 / k
        acumulado.append(total)
    sorteio = random.Random(8484)
    linhas = (
        f"z{bisect.bisect_left(acumulado, sorteio.random() * total)}.{ZONA} A\n"
        for _ in range(consultas)
    )
    publicar(os.path.join(pasta, "mistura.txt"), "".join(linhas))

    # a.bench.test A IN with identifier 0 and RD, as a DoH client sends it.
    cabecalho = struct.pack("!6H", 0, 0x0100, 1, 0, 0, 0)  # ID, flags, QD, AN, NS, AR
    nome = b"".join(bytes([len(r)]) + r for r in (b"a", b"bench", b"test")) + b"\0"
    publicar(os.path.join(pasta, "consulta.bin"), cabecalho + nome + struct.pack("!2H", 1, 1), "wb")


def unicos(marca, n, arquivo):
    publicar(arquivo, "".join(f"u{marca}-{i}.{ZONA} A\n" for i in range(n)))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "fixos":
        fixos(sys.argv[2])
    elif len(sys.argv) == 5 and sys.argv[1] == "unicos":
        unicos(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    else:
        sys.exit(__doc__)
