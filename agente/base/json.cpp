#include "json.h"

#include "texto.h"

namespace tessora {

namespace {

bool quatroHex(std::string_view t, size_t pos, unsigned& valor) {
  if (pos + 4 > t.size()) return false;
  valor = 0;
  for (size_t k = 0; k < 4; ++k) {
    const char c = t[pos + k];
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    valor = valor * 16 + d;
  }
  return true;
}

// Inside JSON strings, every \u escape of a surrogate that is not half of a well-formed pair
// becomes \ufffd. Whatever else is wrong with the text is left for the parser to refuse.
std::string semSubstitutosSoltos(std::string_view t) {
  std::string saida;
  saida.reserve(t.size());
  bool emTexto = false;
  size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"') emTexto = !emTexto;
    if (!emTexto || c != '\\' || i + 1 >= t.size()) {
      saida += c;
      ++i;
      continue;
    }
    unsigned v = 0;
    if (t[i + 1] != 'u' || !quatroHex(t, i + 2, v)) {
      saida.append(t.substr(i, 2));  // any other escape, an escaped quote included
      i += 2;
      continue;
    }
    unsigned baixo = 0;
    const bool alto = v >= 0xD800 && v <= 0xDBFF;
    if (alto && i + 12 <= t.size() && t[i + 6] == '\\' && t[i + 7] == 'u' &&
        quatroHex(t, i + 8, baixo) && baixo >= 0xDC00 && baixo <= 0xDFFF) {
      saida.append(t.substr(i, 12));
      i += 12;
    } else if (v >= 0xD800 && v <= 0xDFFF) {
      saida += "\\ufffd";
      i += 6;
    } else {
      saida.append(t.substr(i, 6));
      i += 6;
    }
  }
  return saida;
}

}  // namespace

void escreverTextoJSON(std::string& saida, std::string_view texto) {
  static constexpr char hex[] = "0123456789abcdef";
  auto escapeU = [&](char32_t c) {
    saida += "\\u";
    saida += hex[(c >> 12) & 0xF];
    saida += hex[(c >> 8) & 0xF];
    saida += hex[(c >> 4) & 0xF];
    saida += hex[c & 0xF];
  };
  saida += '"';
  for (size_t i = 0; i < texto.size();) {
    const auto c = static_cast<unsigned char>(texto[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          saida += "\\\"";
          break;
        case '\\':
          saida += "\\\\";
          break;
        case '\n':
          saida += "\\n";
          break;
        case '\r':
          saida += "\\r";
          break;
        case '\t':
          saida += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          escapeU(c);
          break;
        default:
          if (c < 0x20) {
            escapeU(c);
          } else {
            saida += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    Runa r = decodificarRuna(texto, i);
    if (r.cp == 0x2028 || r.cp == 0x2029) {
      escapeU(r.cp);
    } else if (r.cp == runaInvalida && r.tamanho == 1) {
      anexarUTF8(saida, runaInvalida);
    } else {
      saida.append(texto.substr(i, r.tamanho));
    }
    i += r.tamanho;
  }
  saida += '"';
}

std::string codificarObjeto(const ObjetoJSON& objeto) {
  std::string saida = "{";
  bool primeiro = true;
  for (const auto& [chave, valor] : objeto) {
    if (!primeiro) saida += ',';
    primeiro = false;
    escreverTextoJSON(saida, chave);
    saida += ':';
    if (const auto* texto = std::get_if<std::string>(&valor)) {
      escreverTextoJSON(saida, *texto);
    } else if (const auto* textos = std::get_if<std::vector<std::string>>(&valor)) {
      saida += '[';
      for (size_t i = 0; i < textos->size(); ++i) {
        if (i > 0) saida += ',';
        escreverTextoJSON(saida, (*textos)[i]);
      }
      saida += ']';
    } else {
      saida += std::get<bool>(valor) ? "true" : "false";
    }
  }
  saida += '}';
  return saida;
}

std::optional<DocumentoJSON> lerJSON(std::string_view texto) {
  // The parser would skip a byte-order mark; a document that starts with one is not JSON here.
  if (texto.size() >= 3 && texto.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  // Text from the server or from a state file edited by hand is taken as it comes: bytes that are
  // not UTF-8 (a name in Latin-1) and unpaired surrogate escapes read as U+FFFD, instead of
  // failing the whole document (a link answer, a refusal's message, every field of the state).
  const std::string limpo = semSubstitutosSoltos(corrigirUTF8(texto));
  DocumentoJSON doc = DocumentoJSON::parse(limpo, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

const DocumentoJSON* membroJSON(const DocumentoJSON& objeto, std::string_view campo) {
  if (!objeto.is_object()) return nullptr;
  const DocumentoJSON* achado = nullptr;
  for (auto it = objeto.begin(); it != objeto.end(); ++it) {
    if (it.key() == campo || iguaisSemCaixa(it.key(), campo)) achado = &it.value();
  }
  return achado;
}

}  // namespace tessora
