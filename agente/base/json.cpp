#include "json.h"

#include "texto.h"

namespace tessora {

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
  DocumentoJSON doc = DocumentoJSON::parse(texto, nullptr, false);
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
