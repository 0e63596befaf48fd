#include "portal_cativo.h"

#include <algorithm>
#include <utility>

#include "config.h"
#include "texto.h"

namespace tessora {

namespace {

// An address, not a name: it needs no lookup, so it adds no name to the window.
bool literalIP(std::string_view host) {
  return host.find(':') != std::string_view::npos ||
         std::all_of(host.begin(), host.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

PortalCativo::PortalCativo(Relogio& relogio, std::function<void(std::string_view)> anotar)
    : relogio_(relogio), anotar_(std::move(anotar)) {}

void PortalCativo::anotarFora(std::optional<std::string> linha) {
  if (linha && anotar_) anotar_(*linha);
}

std::optional<std::string> PortalCativo::expirar(Instante agora) {
  if (!janela_ || agora < janela_->fim) return std::nullopt;
  janela_.reset();
  fimPorTempo_ = agora;
  return "portal cativo: fim (prazo de 10 minutos)";
}

void PortalCativo::sucesso() {
  std::optional<std::string> linha;
  {
    std::lock_guard trava(mu_);
    primeiraFalha_.reset();
    ultimaSonda_.reset();
    fimPorTempo_.reset();
    sondando_ = false;
    ++bilhete_;  // a probe still in flight opens nothing
    if (janela_) {
      janela_.reset();
      linha = "portal cativo: fim (encaminhamento voltou)";
    }
  }
  anotarFora(std::move(linha));
}

std::optional<uint64_t> PortalCativo::falha() {
  std::optional<std::string> linha;
  std::optional<uint64_t> bilhete;
  {
    std::lock_guard trava(mu_);
    const Instante agora = relogio_.agoraMonotonico();
    linha = expirar(agora);
    if (!primeiraFalha_) primeiraFalha_ = agora;
    const bool devida = !janela_ && !sondando_ &&
                        agora - *primeiraFalha_ >= falhaAntesDaSondaPortal &&
                        (!ultimaSonda_ || agora - *ultimaSonda_ >= intervaloSondaPortal) &&
                        (!fimPorTempo_ || agora - *fimPorTempo_ >= pausaAposJanelaPortal);
    if (devida) {
      sondando_ = true;
      ultimaSonda_ = agora;
      bilhete = ++bilhete_;
    }
  }
  anotarFora(std::move(linha));
  return bilhete;
}

void PortalCativo::resultadoSonda(uint64_t bilhete, std::optional<std::string> hostPortal) {
  std::optional<std::string> linha;
  {
    std::lock_guard trava(mu_);
    if (bilhete != bilhete_) return;  // a forward succeeded meanwhile
    sondando_ = false;
    if (!hostPortal || hostPortal->empty()) return;
    const Instante agora = relogio_.agoraMonotonico();
    janela_ = Janela{nomeNormalizado(*hostPortal), agora + duracaoJanelaPortal};
    linha = "portal cativo: início (portal " + janela_->host + ")";
  }
  anotarFora(std::move(linha));
}

bool PortalCativo::permitido(std::string_view nome) {
  std::optional<std::string> linha;
  bool sim = false;
  {
    std::lock_guard trava(mu_);
    linha = expirar(relogio_.agoraMonotonico());
    if (janela_) {
      const std::string n = nomeNormalizado(nome);
      sim = std::find(nomesTesteConectividade.begin(), nomesTesteConectividade.end(), n) !=
                nomesTesteConectividade.end() ||
            (n == janela_->host && !literalIP(n));
    }
  }
  anotarFora(std::move(linha));
  return sim;
}

std::optional<std::string> PortalCativo::aberto() {
  std::optional<std::string> linha;
  std::optional<std::string> host;
  {
    std::lock_guard trava(mu_);
    linha = expirar(relogio_.agoraMonotonico());
    if (janela_) host = janela_->host;
  }
  anotarFora(std::move(linha));
  return host;
}

}  // namespace tessora
