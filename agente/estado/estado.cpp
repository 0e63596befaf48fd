#include "estado.h"

#include <array>
#include <filesystem>
#include <utility>

#include "config.h"
#include "json.h"
#include "pastas.h"
#include "sistema.h"

namespace tessora {

namespace {

// The record's text fields in the order the file lists them.
constexpr std::array<std::pair<std::string_view, std::string Estado::*>, 6> camposTexto = {{
    {"token", &Estado::Token},
    {"dnsId", &Estado::DnsID},
    {"dohUrl", &Estado::DohURL},
    {"nome", &Estado::Nome},
    {"dono", &Estado::Dono},
    {"vinculadoEm", &Estado::VinculadoEm},
}};
constexpr std::string_view chaveOriginais = "originais";

// A value as a field takes it: a JSON string, or empty text for any other type and for null.
std::string textoOuVazio(const DocumentoJSON& valor) {
  return valor.is_string() ? valor.get<std::string>() : std::string();
}

// The folder that holds a file, as UTF-8.
std::string pastaDe(const std::string& arquivo) {
  std::u8string pasta = caminhoDe(arquivo).parent_path().u8string();
  return std::string(pasta.begin(), pasta.end());
}

}  // namespace

std::string Estado::URLDoH() const {
  return DohURL.empty() ? std::string(urlDoHPadrao) : DohURL;
}

bool Estado::Vinculado() const {
  return !Token.empty();
}

std::string codificarEstado(const Estado& estado) {
  std::string saida = "{";
  bool primeiro = true;
  auto abrirMembro = [&](std::string_view chave) {
    saida += primeiro ? "\n  " : ",\n  ";
    primeiro = false;
    escreverTextoJSON(saida, chave);
    saida += ": ";
  };
  for (const auto& [chave, campo] : camposTexto) {
    const std::string& valor = estado.*campo;
    if (valor.empty()) continue;
    abrirMembro(chave);
    escreverTextoJSON(saida, valor);
  }
  if (!estado.Originais.empty()) {
    abrirMembro(chaveOriginais);
    saida += '{';
    bool primeiraEntrada = true;
    for (const auto& [guid, servidores] : estado.Originais) {
      saida += primeiraEntrada ? "\n    " : ",\n    ";
      primeiraEntrada = false;
      escreverTextoJSON(saida, guid);
      saida += ": ";
      escreverTextoJSON(saida, servidores);
    }
    saida += "\n  }";
  }
  saida += primeiro ? "}" : "\n}";
  return saida;
}

void decodificarEstado(std::string_view conteudo, Estado& estado) {
  std::optional<DocumentoJSON> doc = lerJSON(conteudo);
  if (!doc || !doc->is_object()) return;
  for (const auto& [chave, campo] : camposTexto) {
    if (const DocumentoJSON* membro = membroJSON(*doc, chave))
      estado.*campo = textoOuVazio(*membro);
  }
  const DocumentoJSON* originais = membroJSON(*doc, chaveOriginais);
  if (originais == nullptr) return;
  if (!originais->is_object()) {
    estado.Originais.clear();
    return;
  }
  for (auto it = originais->begin(); it != originais->end(); ++it) {
    estado.Originais[it.key()] = textoOuVazio(it.value());
  }
}

std::string arqEstado() {
  return juntarCaminho(PastaDados(), "estado.json");
}

ArmazemEstado::ArmazemEstado(std::function<std::string()> arquivo, GravarEstado gravar)
    : arquivo_(std::move(arquivo)),
      gravar_(gravar ? std::move(gravar) : GravarEstado(gravarArquivoDuravel)) {}

void ArmazemEstado::CarregarEstado() {
  std::lock_guard escrita(muEscrita_);
  // A missing or unreadable file is no error: the service then runs unlinked with nothing
  // recorded, and the first change writes the file anew.
  Resultado<std::string> conteudo = lerArquivo(arquivo_());
  if (!conteudo.ok()) return;
  std::lock_guard trava(muEstado_);
  decodificarEstado(conteudo.valor(), estadoAtual_);
}

Estado ArmazemEstado::LerEstado() const {
  std::lock_guard trava(muEstado_);
  return estadoAtual_;
}

std::string ArmazemEstado::URLDoH() const {
  std::lock_guard trava(muEstado_);
  return estadoAtual_.URLDoH();
}

Erro ArmazemEstado::AlterarEstado(const std::function<void(Estado&)>& mudanca) {
  // Changes reach the file in the order they were applied: the next one waits for this write.
  // Readers do not: the flushes to disk take milliseconds, and the DNS proxy reads the state for
  // every query it forwards.
  std::lock_guard escrita(muEscrita_);
  std::string conteudo;
  {
    std::lock_guard trava(muEstado_);
    mudanca(estadoAtual_);
    conteudo = codificarEstado(estadoAtual_);
  }
  const std::string arquivo = arquivo_();
  if (const std::string pasta = pastaDe(arquivo); !pasta.empty()) {
    if (Erro e = criarPastas(pasta); !e.ok()) return e;
  }
  // The new bytes reach the disk under the temporary name first and then replace the file in one
  // step, so a crash or a power cut never leaves a truncated state file: losing it would lose the
  // link and the adapters' original DNS that uninstalling puts back.
  return gravar_(arquivo + ".tmp", arquivo, conteudo);
}

ArmazemEstado& estadoProcesso() {
  static ArmazemEstado estado;
  return estado;
}

}  // namespace tessora
