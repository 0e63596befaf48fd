#include "processos.h"

namespace tessora {

std::string citarArgumento(std::string_view item) {
  if (item.empty()) return "\"\"";
  const bool envolver = item.find_first_of(" \t") != std::string_view::npos;
  std::string saida;
  saida.reserve(item.size() + 2);
  if (envolver) saida += '"';
  size_t barras = 0;  // backslashes seen since the last other character
  for (char c : item) {
    if (c == '\\') {
      ++barras;
      continue;
    }
    if (c == '"') {
      // The parser halves a run of backslashes before a quote; double them and escape the quote.
      saida.append(2 * barras + 1, '\\');
    } else {
      saida.append(barras, '\\');
    }
    barras = 0;
    saida += c;
  }
  // Before the closing quote the same halving applies; elsewhere trailing backslashes are literal.
  saida.append(envolver ? 2 * barras : barras, '\\');
  if (envolver) saida += '"';
  return saida;
}

std::string linhaDeComando(std::string_view programa, const std::vector<std::string>& argumentos) {
  std::string linha = citarArgumento(programa);
  for (const std::string& a : argumentos) {
    linha += ' ';
    linha += citarArgumento(a);
  }
  return linha;
}

Erro netsh(ExecutorComandos& executor, const std::vector<std::string>& argumentos) {
  return executor.executarOculto("netsh", argumentos);
}

void AbrirURL(IniciadorProcessos& iniciador, const std::string& url) {
  if (iniciador.iniciar("explorer.exe", {url}).ok()) return;
  // Whether the fallback starts is not looked at: there is nobody to tell.
  std::ignore = iniciador.iniciar("rundll32", {"url.dll,FileProtocolHandler", url});
}

}  // namespace tessora
