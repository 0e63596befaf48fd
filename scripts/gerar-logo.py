#!/usr/bin/python3
"""Draws the panel pages' logo and tab icon from the application icon's source.

The emblem's three half-rings are copied from assets/icone.svg (the source of tessora.ico), so
the header, the tab and the program's icon cannot drift apart. The word-mark "TESSORA" is the
panel font at weight 700, outlined into one path, so the logo looks the same before and after
the font loads. Both go into the pages as one inline SVG taking the header's colour.

    scripts/gerar-logo.py FONTE.ttf               rewrites the logo in both pages
    scripts/gerar-logo.py --verificar FONTE.ttf   exits 1 when a page's copy differs

FONTE.ttf is what scripts/fonte-painel.sh prints. Uses Debian's python3-fonttools.
"""

import re
import sys
import urllib.parse
import xml.etree.ElementTree as ET
from pathlib import Path

from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

RAIZ = Path(__file__).resolve().parent.parent
ICONE = RAIZ / "assets" / "icone.svg"
PAGINAS = [RAIZ / "assets" / "painel" / "painel.html", RAIZ / "assets" / "painel" / "desinstalar.html"]
SVG_NS = "{http://www.w3.org/2000/svg}"

PALAVRA = "TESSORA"
PESO = 700
ALTURA_PX = 22
# Proportions of the emblem's height: the capitals' height, the space between emblem and
# word, and the tracking between capitals (of the font size).
CAPITAIS = 0.60
ESPACO = 0.42
TRACKING = 0.16

# A half-ring as the icon draws it: from its left foot, clockwise over the top, to its right foot.
ARCO = re.compile(
    r"^M(?P<x>[\d.]+) (?P<y>[\d.]+) A(?P<r>[\d.]+) (?P=r) 0 0 1 (?P<x2>[\d.]+) (?P=y)$"
)


def numero(v):
    """Shortest text of v rounded to one decimal."""
    t = f"{round(v, 1):.1f}".rstrip("0").rstrip(".")
    return "0" if t == "-0" else t


def emblema():
    """The emblem's group from the icon: its stroke attributes, its paths and its box."""
    raiz = ET.parse(ICONE).getroot()
    grupos = [g for g in raiz.iter(SVG_NS + "g") if g.get("stroke-width")]
    if len(grupos) != 1:
        sys.exit(f"{ICONE}: expected one stroked group, found {len(grupos)}")
    g = grupos[0]
    traco = float(g.get("stroke-width"))
    if g.get("stroke-linecap", "butt") != "butt":
        sys.exit(f"{ICONE}: the box below assumes butt line caps")
    caminhos, arcos = [], []
    for p in g.iter(SVG_NS + "path"):
        d = p.get("d")
        m = ARCO.match(d)
        if not m:
            sys.exit(f"{ICONE}: not a half-ring from its left foot: {d!r}")
        x, y, r, x2 = (float(m[k]) for k in ("x", "y", "r", "x2"))
        if abs(x2 - x - 2 * r) > 1e-6:
            sys.exit(f"{ICONE}: not a half circle: {d!r}")
        caminhos.append(d)
        arcos.append((x, y, r, x2))
    if len({a[1] for a in arcos}) != 1 or len({a[0] for a in arcos}) != 1:
        sys.exit(f"{ICONE}: the half-rings must share one baseline and one left foot")
    base = arcos[0][1]
    caixa = (
        min(a[0] for a in arcos) - traco / 2,
        base - max(a[2] for a in arcos) - traco / 2,
        max(a[3] for a in arcos) + traco / 2,
        base,
    )
    atributos = {k: g.get(k) for k in ("stroke-width", "stroke-linecap") if g.get(k)}
    return atributos, caminhos, caixa


def palavra(fonte, x0, base, capitais):
    """The word-mark as one path in the emblem's units: starts at x0, stands on base."""
    f = instancer.instantiateVariableFont(TTFont(fonte), {"wght": PESO})
    glifos = f.getGlyphSet()
    cmap = f.getBestCmap()
    escala = capitais / f["OS/2"].sCapHeight
    tracking = TRACKING * f["head"].unitsPerEm * escala
    caneta = SVGPathPen(glifos, ntos=numero)
    limites = BoundsPen(glifos)
    x = None
    for letra in PALAVRA:
        nome = cmap[ord(letra)]
        glifo = glifos[nome]
        if x is None:
            # The first capital's left edge, not its side bearing, starts at x0.
            b = BoundsPen(glifos)
            glifo.draw(b)
            x = x0 - b.bounds[0] * escala
        matriz = (escala, 0, 0, -escala, x, base)
        glifo.draw(TransformPen(caneta, matriz))
        glifo.draw(TransformPen(limites, matriz))
        x += glifo.width * escala + tracking
    return caneta.getCommands(), limites.bounds


def logo(fonte):
    atributos, caminhos, (x0, y0, x1, base) = emblema()
    altura = base - y0
    d, (_, _, direita, _) = palavra(fonte, x1 + ESPACO * altura, base, CAPITAIS * altura)
    largura = direita - x0
    px = numero(largura * ALTURA_PX / altura)
    traco = " ".join(f'{k}="{v}"' for k, v in atributos.items())
    arcos = "".join(f'<path d="{c}"/>' for c in caminhos)
    return (
        f'<svg class="logo" viewBox="{numero(x0)} {numero(y0)} {numero(largura)} {numero(altura)}"'
        f' width="{px}" height="{ALTURA_PX}" role="img" aria-label="Tessora">'
        f'<g fill="none" stroke="currentColor" {traco}>{arcos}</g>'
        f'<path fill="currentColor" d="{d}"/></svg>'
    )


def icone_aba():
    """The application icon itself, as a data URL for the browser tab."""
    texto = ICONE.read_text(encoding="utf-8")
    texto = re.sub(r"<\?xml.*?\?>|<!--.*?-->", "", texto, flags=re.S)
    texto = re.sub(r">\s+<", "><", texto.strip())
    texto = re.sub(r"\s+", " ", texto)
    return "data:image/svg+xml," + urllib.parse.quote(texto, safe=" /=:;,'()")


def main():
    args = sys.argv[1:]
    verificar = bool(args) and args[0] == "--verificar"
    if verificar:
        args = args[1:]
    if len(args) != 1:
        sys.exit(__doc__)
    novo_logo = logo(args[0])
    nova_aba = f'<link rel="icon" type="image/svg+xml" href="{icone_aba()}">'
    diferentes = []
    for pagina in PAGINAS:
        texto = pagina.read_text(encoding="utf-8")
        logos = re.findall(r'<svg class="logo".*?</svg>', texto, flags=re.S)
        abas = re.findall(r'<link rel="icon"[^>]*>', texto)
        if len(logos) != 1 or len(abas) != 1:
            sys.exit(f"{pagina}: expected one logo and one tab icon")
        novo = texto.replace(logos[0], novo_logo).replace(abas[0], nova_aba)
        if novo == texto:
            continue
        diferentes.append(pagina)
        if not verificar:
            pagina.write_text(novo, encoding="utf-8")
    for pagina in diferentes:
        estado = "differs from" if verificar else "redrawn from"
        print(f"{pagina.relative_to(RAIZ)}: logo {estado} {ICONE.relative_to(RAIZ)}", file=sys.stderr)
    if verificar and diferentes:
        print("run scripts/gerar-logo.py with the panel font", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
