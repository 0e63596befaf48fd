#!/usr/bin/env python3
"""Writes the simple case mappings of UnicodeData.txt as two sorted C++ tables.

Usage: gerar_caixa_unicode.py UnicodeData.txt OUT.inc
The tables hold (code point, mapped code point) pairs for every character whose simple
lowercase (field 13) or simple uppercase (field 12) mapping differs from itself.
"""
import sys


def main():
    origem, destino = sys.argv[1], sys.argv[2]
    minusculas, maiusculas = [], []
    with open(origem, encoding="utf-8") as f:
        for linha in f:
            campos = linha.rstrip("\n").split(";")
            cp = int(campos[0], 16)
            if campos[12]:
                maiusculas.append((cp, int(campos[12], 16)))
            if campos[13]:
                minusculas.append((cp, int(campos[13], 16)))
    with open(destino, "w", encoding="ascii") as f:
        f.write("// Generated from UnicodeData.txt by scripts/gerar_caixa_unicode.py.\n")
        for nome, tabela in (("tabelaMinusculas", minusculas), ("tabelaMaiusculas", maiusculas)):
            f.write("constexpr ParCaixa %s[] = {\n" % nome)
            for a, b in sorted(tabela):
                f.write("    {0x%X, 0x%X},\n" % (a, b))
            f.write("};\n")


if __name__ == "__main__":
    main()
