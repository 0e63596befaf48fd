#include "pastas.h"

#include <vector>

#include "config.h"
#include "sistema.h"

namespace tessora {

namespace {

// Cleans a path whose separator is sep: repeated separators collapse to one, "." elements go,
// ".." removes the element before it (and is dropped at the root), and no separator is left at
// the end. `prefixo` (a drive or share) is kept as it is.
std::string limpar(std::string_view prefixo, std::string_view resto, char sep) {
  const bool enraizado = !resto.empty() && resto.front() == sep;
  std::vector<std::string_view> partes;
  size_t i = 0;
  while (i <= resto.size()) {
    size_t fim = resto.find(sep, i);
    if (fim == std::string_view::npos) fim = resto.size();
    std::string_view parte = resto.substr(i, fim - i);
    if (parte.empty() || parte == ".") {
      // nothing
    } else if (parte == "..") {
      if (!partes.empty() && partes.back() != "..") {
        partes.pop_back();
      } else if (!enraizado) {
        partes.push_back(parte);
      }
    } else {
      partes.push_back(parte);
    }
    i = fim + 1;
  }
  std::string saida(prefixo);
  if (enraizado) saida += sep;
  for (size_t k = 0; k < partes.size(); ++k) {
    if (k > 0) saida += sep;
    saida += partes[k];
  }
  if (saida.empty()) saida = ".";
  return saida;
}

std::string limparWindows(std::string caminho) {
  for (char& c : caminho) {
    if (c == '/') c = '\\';
  }
  std::string_view v = caminho;
  std::string_view volume;
  if (v.size() >= 2 && v[1] == ':' &&
      ((v[0] >= 'a' && v[0] <= 'z') || (v[0] >= 'A' && v[0] <= 'Z'))) {
    volume = v.substr(0, 2);
  } else if (v.size() > 2 && v[0] == '\\' && v[1] == '\\' && v[2] != '\\') {
    // A share, \\server\share: both elements belong to the volume.
    size_t servidor = v.find('\\', 2);
    if (servidor != std::string_view::npos) {
      size_t compartilhamento = v.find('\\', servidor + 1);
      volume =
          v.substr(0, compartilhamento == std::string_view::npos ? v.size() : compartilhamento);
    }
  }
  std::string_view resto = v.substr(volume.size());
  if (!volume.empty() && resto.empty()) return std::string(volume);
  return limpar(volume, resto, '\\');
}

std::string pastaDoSistema(const char* variavel, std::string_view padrao) {
  std::string base = variavelAmbiente(variavel);
  if (base.empty()) base = padrao;
  return juntarCaminho(base, nomePasta);
}

}  // namespace

std::string juntarCaminhoWindows(std::string_view base, std::string_view nome) {
  if (base.empty()) return limparWindows(std::string(nome));
  std::string junto(base);
  junto += '\\';
  junto += nome;
  return limparWindows(std::move(junto));
}

std::string juntarCaminhoPOSIX(std::string_view base, std::string_view nome) {
  std::string junto(base);
  if (!junto.empty()) junto += '/';
  junto += nome;
  return limpar({}, junto, '/');
}

std::string PastaPrograma() {
  return pastaDoSistema("ProgramFiles", "C:\\Program Files");
}

std::string PastaDados() {
  return pastaDoSistema("ProgramData", "C:\\ProgramData");
}

void protegerPastaDados(ExecutorComandos& executor, const std::string& pastaDados) {
  std::ignore = criarPastas(pastaDados);
  std::ignore = executor.executarOculto(
      "icacls", {pastaDados, "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F", "/grant:r",
                 "*S-1-5-32-544:(OI)(CI)F"});
}

}  // namespace tessora
