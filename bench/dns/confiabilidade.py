#!/usr/bin/env python3
"""Queries at a fixed rate over UDP while the upstream fails and comes back; prints what the
clients got in each phase. Figures, not a test.

  confiabilidade.py PORTA QPS SEGUNDOS INICIO_FALHA FIM_FALHA 'COMANDO FALHA' 'COMANDO VOLTA'

Half of the queries ask one of 100 names warmed up first (hits while the cache holds them), half a
name never asked before (every one a forward). At INICIO_FALHA seconds the first command runs
(the upstream killed, or stopped so that its connection stays up and answers nothing), at
FIM_FALHA the second. A query without an answer after 2 s counts as lost.
"""
import os
import random
import select
import socket
import struct
import subprocess
import sys
import time

ZONA = "bench.test"
LIMITE = 2.0


def consulta(ident, nome):
    q = struct.pack(">HHHHHH", ident, 0x0100, 1, 0, 0, 0)
    for rotulo in nome.split("."):
        q += bytes([len(rotulo)]) + rotulo.encode()
    return q + b"\x00" + struct.pack(">HH", 1, 1)


def main():
    porta, qps, dur = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    inicio_falha, fim_falha = float(sys.argv[4]), float(sys.argv[5])
    cmd_falha, cmd_volta = sys.argv[6], sys.argv[7]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    s.connect(("127.0.0.1", porta))
    s.setblocking(False)
    quentes = [f"q{i}.{ZONA}" for i in range(100)]
    marca = os.urandom(4).hex()

    # Warm the cache with the hot names.
    for i, n in enumerate(quentes):
        s.send(consulta(i, n))
    fim = time.monotonic() + 3
    vistos = 0
    while vistos < len(quentes) and time.monotonic() < fim:
        if select.select([s], [], [], 0.1)[0]:
            try:
                while True:
                    s.recv(4096)
                    vistos += 1
            except BlockingIOError:
                pass

    pendentes = {}  # id -> (sent at, kind)
    registros = []  # (sent at, kind, rcode or None, latency)
    t0 = time.monotonic()
    seq = 0
    falhou = voltou = False
    marcos = {}
    while True:
        agora = time.monotonic() - t0
        if not falhou and agora >= inicio_falha:
            subprocess.run(cmd_falha, shell=True, check=False)
            marcos["falha"] = time.monotonic() - t0
            falhou = True
        if not voltou and agora >= fim_falha:
            subprocess.run(cmd_volta, shell=True, check=False)
            marcos["volta"] = time.monotonic() - t0
            voltou = True
        if agora >= dur and not pendentes:
            break
        # Send what is due by now.
        while agora < dur and seq < agora * qps:
            ident = seq % 65536
            if ident in pendentes:  # its previous owner is long lost
                enviado, tipo = pendentes.pop(ident)
                registros.append((enviado, tipo, None, None))
            tipo = "acerto" if seq % 2 == 0 else "falta"
            nome = random.choice(quentes) if tipo == "acerto" else f"u{marca}-{seq}.{ZONA}"
            try:
                s.send(consulta(ident, nome))
            except BlockingIOError:
                pass
            pendentes[ident] = (time.monotonic() - t0, tipo)
            seq += 1
        if select.select([s], [], [], 0.0005)[0]:
            try:
                while True:
                    r = s.recv(65535)
                    if len(r) < 4:
                        continue
                    ident = struct.unpack(">H", r[:2])[0]
                    if ident in pendentes:
                        enviado, tipo = pendentes.pop(ident)
                        chegada = time.monotonic() - t0
                        registros.append((enviado, tipo, r[3] & 0x0F, chegada - enviado))
            except BlockingIOError:
                pass
        agora = time.monotonic() - t0
        for ident in [i for i, (e, _) in pendentes.items() if agora - e > LIMITE]:
            enviado, tipo = pendentes.pop(ident)
            registros.append((enviado, tipo, None, None))

    nomes_rcode = {0: "NOERROR", 2: "SERVFAIL", 3: "NXDOMAIN"}
    fases = [("antes", 0, marcos["falha"]), ("durante", marcos["falha"], marcos["volta"]),
             ("depois", marcos["volta"], dur)]
    print(f"upstream down at {marcos['falha']:.1f} s, back at {marcos['volta']:.1f} s; "
          f"{seq} queries at {qps}/s")
    for nome_fase, a, b in fases:
        for tipo in ("acerto", "falta"):
            sel = [r for r in registros if a <= r[0] < b and r[1] == tipo]
            if not sel:
                continue
            contagem = {}
            for r in sel:
                chave = "lost" if r[2] is None else nomes_rcode.get(r[2], f"rcode{r[2]}")
                contagem[chave] = contagem.get(chave, 0) + 1
            lat = sorted(r[3] for r in sel if r[3] is not None)
            p50 = lat[len(lat) // 2] * 1000 if lat else float("nan")
            p99 = lat[int(len(lat) * 0.99)] * 1000 if lat else float("nan")
            partes = ", ".join(f"{k} {v}" for k, v in sorted(contagem.items()))
            print(f"  {nome_fase:7} {'hits' if tipo == 'acerto' else 'misses':6}: {len(sel):6} "
                  f"queries: {partes}; answer p50 {p50:.1f} ms, p99 {p99:.1f} ms")
    # The outage's first seconds, second by second: whether its misses got a SERVFAIL in time or
    # nothing.
    for seg in range(5):
        a, b = marcos["falha"] + seg, marcos["falha"] + seg + 1
        sel = [r for r in registros if a <= r[0] < b and r[1] == "falta"]
        contagem = {}
        for r in sel:
            chave = "lost" if r[2] is None else nomes_rcode.get(r[2], f"rcode{r[2]}")
            contagem[chave] = contagem.get(chave, 0) + 1
        partes = ", ".join(f"{k} {v}" for k, v in sorted(contagem.items()))
        print(f"  misses sent {seg}-{seg + 1} s into the outage: {partes}")
    # Back to health: the first forwarded query sent after the upstream's return that got
    # NOERROR, and the moment from which every forwarded query got NOERROR.
    depois = sorted(r for r in registros if r[1] == "falta" and r[0] >= marcos["volta"])
    primeiro = next((r for r in depois if r[2] == 0), None)
    ultimo_ruim = max((r[0] for r in depois if r[2] != 0), default=None)
    if primeiro:
        print(f"  first NOERROR forward sent {primeiro[0] - marcos['volta']:.2f} s after the return")
    else:
        print("  no NOERROR forward after the return")
    if ultimo_ruim is None:
        print("  every forward after the return got NOERROR")
    else:
        print(f"  last forward without NOERROR sent {ultimo_ruim - marcos['volta']:.2f} s after the return")


if __name__ == "__main__":
    main()
