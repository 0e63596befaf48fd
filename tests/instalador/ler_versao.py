#!/usr/bin/env python3
"""Prints the version resource (VS_VERSIONINFO) of a Windows file, one line per fact:

    fixa FILEVERSION PRODUCTVERSION        (the fixed part's numbers, a.b.c.d)
    traducao 0416:04b0 0000:04b0           (VarFileInfo\\Translation)
    041604b0 ProductName=Tessora           (each string of each StringFileInfo table)

    ler_versao.py FILE      (the resources, one or one per language, are taken out with
                             wrestool, Debian package icoutils)
"""
import struct
import subprocess
import sys


def no(dados, pos):
    """One node: (key, value bytes, value type, children, end)."""
    comprimento, tam_valor, tipo = struct.unpack_from("<HHH", dados, pos)
    fim = pos + comprimento
    p = pos + 6
    chave_fim = p
    while dados[chave_fim:chave_fim + 2] != b"\0\0":
        chave_fim += 2
    chave = dados[p:chave_fim].decode("utf-16-le")
    p = (chave_fim + 2 + 3) & ~3
    # A text value's length counts UTF-16 units, a binary one's bytes.
    bytes_valor = tam_valor * 2 if tipo == 1 else tam_valor
    valor = dados[p:p + bytes_valor]
    p = (p + bytes_valor + 3) & ~3
    filhos = []
    while p < fim:
        filho = no(dados, p)
        filhos.append(filho)
        p = (filho[4] + 3) & ~3
    return chave, valor, tipo, filhos, fim


def versao(ms, ls):
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def ler(dados, linhas, traducoes):
    chave, valor, _, filhos, _ = no(dados, 0)
    if chave != "VS_VERSION_INFO":
        sys.exit("not a VS_VERSIONINFO: " + chave)
    campos = struct.unpack_from("<13I", valor)
    if campos[0] != 0xFEEF04BD:
        sys.exit("no VS_FIXEDFILEINFO")
    linhas.append("fixa %s %s" % (versao(campos[2], campos[3]), versao(campos[4], campos[5])))
    for nome, _, _, netos, _ in filhos:
        if nome == "StringFileInfo":
            for tabela, _, _, textos, _ in netos:
                for texto, v, _, _, _ in textos:
                    linhas.append("%s %s=%s" % (tabela.lower(), texto,
                                                v.decode("utf-16-le").rstrip("\0")))
        elif nome == "VarFileInfo":
            for _, v, _, _, _ in netos:
                pares = struct.unpack_from("<%dH" % (len(v) // 2), v)
                traducoes.update("%04x:%04x" % (pares[i], pares[i + 1])
                                 for i in range(0, len(pares), 2))


def main():
    arquivo = sys.argv[1]
    # One resource, or one per language (as NSIS writes them): each is read.
    lista = subprocess.run(["wrestool", "-l", "--type=16", arquivo],
                           check=True, capture_output=True, text=True).stdout.split("\n")
    linguas = [l.split("--language=")[1].split()[0] for l in lista if "--language=" in l]
    if not linguas:
        sys.exit("no version resource in " + arquivo)
    linhas, traducoes = [], set()
    for lingua in linguas:
        dados = subprocess.run(["wrestool", "-x", "--raw", "--type=16",
                                "--language=" + lingua, arquivo],
                               check=True, capture_output=True).stdout
        ler(dados, linhas, traducoes)
    for linha in dict.fromkeys(linhas):  # in order, each once
        print(linha)
    print("traducao", " ".join(sorted(traducoes)))


if __name__ == "__main__":
    main()
