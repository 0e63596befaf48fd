#include "verificacoes.h"

#include <asio/ip/address.hpp>

#include "texto.h"

namespace tessora {

namespace {

// A hosts file that blocks by the thousand is fine; one that redirects a handful of names is
// worth naming them, and a long one is said in one more sentence rather than pages of them.
constexpr size_t maxNomesHosts = 5;

std::string juntar(const std::vector<std::string>& partes, std::string_view sep) {
  std::string junto;
  for (const auto& p : partes) {
    if (!junto.empty()) junto += sep;
    junto += p;
  }
  return junto;
}

// Loopback, 0.0.0.0 and :: (and their IPv4-mapped forms) lead nowhere: that is how hosts files
// block names. An address that does not parse makes Windows skip the line.
std::optional<bool> enderecoBloqueia(const std::string& texto) {
  std::error_code ec;
  asio::ip::address a = asio::ip::make_address(texto, ec);
  if (ec) return std::nullopt;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  }
  return a.is_loopback() || a.is_unspecified();
}

std::vector<std::string> campos(std::string_view linha) {
  std::vector<std::string> saida;
  size_t i = 0;
  while (i < linha.size()) {
    while (i < linha.size() && (linha[i] == ' ' || linha[i] == '\t'))
      ++i;
    const size_t inicio = i;
    while (i < linha.size() && linha[i] != ' ' && linha[i] != '\t')
      ++i;
    if (i > inicio) saida.emplace_back(linha.substr(inicio, i - inicio));
  }
  return saida;
}

}  // namespace

std::vector<std::string> problemasNRPT(const std::vector<RegraNRPT>& regras) {
  std::vector<std::string> saida;
  for (const auto& regra : regras) {
    if (regra.servidores.empty()) continue;
    const std::string para = juntar(regra.servidores, ", ");
    for (const auto& espaco : regra.espacos) {
      std::string texto = "Uma regra de resolução de nomes (NRPT) manda ";
      texto += espaco == "." ? "todos os nomes" : "os nomes de " + espaco;
      texto += " para ";
      texto += para;
      texto += ", sem passar pelo Tessora.";
      saida.push_back(std::move(texto));
    }
  }
  return saida;
}

std::vector<std::string> problemasHosts(std::string_view texto) {
  std::vector<std::string> saida;
  size_t mais = 0;
  size_t pos = 0;
  while (pos <= texto.size()) {
    size_t fim = texto.find('\n', pos);
    if (fim == std::string_view::npos) fim = texto.size();
    std::string_view linha = texto.substr(pos, fim - pos);
    pos = fim + 1;
    if (const size_t c = linha.find('#'); c != std::string_view::npos) linha = linha.substr(0, c);
    if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    const auto partes = campos(linha);
    if (partes.size() < 2) continue;
    const auto bloqueia = enderecoBloqueia(partes[0]);
    if (!bloqueia || *bloqueia) continue;
    for (size_t k = 1; k < partes.size(); ++k) {
      if (saida.size() < maxNomesHosts) {
        saida.push_back("O arquivo hosts manda " + corrigirUTF8(partes[k]) + " para " + partes[0] +
                        ", sem passar pelo Tessora.");
      } else {
        ++mais;
      }
    }
  }
  if (mais > 0) {
    saida.push_back("O arquivo hosts manda mais " + std::to_string(mais) +
                    (mais == 1 ? " nome" : " nomes") + " para outros endereços.");
  }
  return saida;
}

std::vector<std::string> problemasPortaPainel(const std::optional<DonoPorta>& dono,
                                              uint32_t pidProprio, uint16_t porta) {
  // PID 0 (the idle process) never owns a socket: it is what a table gives when it does not know.
  if (!dono || dono->pid == pidProprio || dono->pid == 0) return {};
  const std::string quem = dono->imagem.empty()
                               ? "PID " + std::to_string(dono->pid)
                               : corrigirUTF8(dono->imagem) + ", PID " + std::to_string(dono->pid);
  return {"Outro programa (" + quem + ") ocupa a porta " + std::to_string(porta) +
          " do painel do Tessora."};
}

}  // namespace tessora
