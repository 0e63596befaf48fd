#include "texto.h"

#include <algorithm>

namespace tessora {

namespace {

struct ParCaixa {
  char32_t de;
  char32_t para;
};

#include "caixa_unicode.inc"

template <size_t N>
char32_t mapear(const ParCaixa (&tabela)[N], char32_t cp) {
  auto it = std::lower_bound(std::begin(tabela), std::end(tabela), cp,
                             [](const ParCaixa& p, char32_t c) { return p.de < c; });
  return (it != std::end(tabela) && it->de == cp) ? it->para : cp;
}

bool continuacao(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

bool espacoUnicode(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the character that ends at `fim` (exclusive), for trimming from the right.
Runa runaAntes(std::string_view s, size_t fim) {
  size_t inicio = fim - 1;
  size_t limite = fim >= 4 ? fim - 4 : 0;
  while (inicio > limite && continuacao(static_cast<unsigned char>(s[inicio])))
    --inicio;
  Runa r = decodificarRuna(s, inicio);
  if (inicio + r.tamanho != fim) return {runaInvalida, 1};
  return r;
}

}  // namespace

Runa decodificarRuna(std::string_view s, size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  size_t n;
  char32_t cp;
  char32_t minimo;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1Fu, minimo = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0Fu, minimo = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07u, minimo = 0x10000;
  } else {
    return {runaInvalida, 1};
  }
  if (pos + n > s.size()) return {runaInvalida, 1};
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if (!continuacao(b)) return {runaInvalida, 1};
    cp = (cp << 6) | (b & 0x3Fu);
  }
  if (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {runaInvalida, 1};
  return {cp, n};
}

void anexarUTF8(std::string& saida, char32_t cp) {
  if (cp < 0x80) {
    saida += static_cast<char>(cp);
  } else if (cp < 0x800) {
    saida += static_cast<char>(0xC0 | (cp >> 6));
    saida += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    saida += static_cast<char>(0xE0 | (cp >> 12));
    saida += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    saida += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    saida += static_cast<char>(0xF0 | (cp >> 18));
    saida += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    saida += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    saida += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string corrigirUTF8(std::string_view s) {
  std::string saida;
  saida.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Runa r = decodificarRuna(s, i);
    if (r.cp == runaInvalida && r.tamanho == 1) {
      anexarUTF8(saida, runaInvalida);
    } else {
      saida.append(s.substr(i, r.tamanho));
    }
    i += r.tamanho;
  }
  return saida;
}

char32_t minusculaSimples(char32_t cp) {
  return mapear(tabelaMinusculas, cp);
}

char32_t maiusculaSimples(char32_t cp) {
  return mapear(tabelaMaiusculas, cp);
}

bool iguaisSemCaixa(std::string_view a, std::string_view b) {
  // Both sides are folded the same way: ASCII letters to capitals, any other character to the
  // capital of its lowercase, so that characters such as the Kelvin sign meet their ASCII letter.
  auto dobrar = [](std::string_view s) {
    std::string d;
    d.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x80) {
        d += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : static_cast<char>(c);
        ++i;
        continue;
      }
      Runa r = decodificarRuna(s, i);
      anexarUTF8(d, maiusculaSimples(minusculaSimples(r.cp)));
      i += r.tamanho;
    }
    return d;
  };
  return dobrar(a) == dobrar(b);
}

std::string nomeNormalizado(std::string_view nome) {
  if (nome.ends_with('.')) nome.remove_suffix(1);
  std::string r(nome);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

std::string_view aparar(std::string_view s) {
  size_t inicio = 0;
  while (inicio < s.size()) {
    Runa r = decodificarRuna(s, inicio);
    if (!espacoUnicode(r.cp) || (r.cp == runaInvalida)) break;
    inicio += r.tamanho;
  }
  size_t fim = s.size();
  while (fim > inicio) {
    Runa r = runaAntes(s, fim);
    if (!espacoUnicode(r.cp)) break;
    fim -= r.tamanho;
  }
  return s.substr(inicio, fim - inicio);
}

std::u16string utf16DeUtf8(std::string_view s) {
  std::u16string saida;
  saida.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Runa r = decodificarRuna(s, i);
    if (r.cp >= 0x10000) {
      char32_t v = r.cp - 0x10000;
      saida += static_cast<char16_t>(0xD800 + (v >> 10));
      saida += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      saida += static_cast<char16_t>(r.cp);
    }
    i += r.tamanho;
  }
  return saida;
}

std::string utf8DeUtf16(std::u16string_view s) {
  std::string saida;
  saida.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = runaInvalida;
    }
    anexarUTF8(saida, c);
  }
  return saida;
}

}  // namespace tessora
