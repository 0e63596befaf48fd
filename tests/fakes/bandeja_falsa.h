// A tray facility that records every operation as a line of text, and takes its clicks from a
// script: each wait returns the next scripted click or, when none is queued, moves the fake clock
// to the wait's deadline. A status client that answers from a script and may act while it "polls".
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bandeja.h"
#include "relogio_falso.h"

namespace tessora::teste {

class FacilidadeBandejaFalsa final : public FacilidadeBandeja {
 public:
  explicit FacilidadeBandejaFalsa(RelogioFalso& relogio) : relogio_(relogio) {}

  void rodar(std::function<void()> pronto, std::function<void()> saida) override {
    pronto();
    saida();
  }
  void definirIcone(std::string_view ico) override {
    registrar(ico == iconeNormal()   ? "icone normal"
              : ico == iconeAlerta() ? "icone alerta"
                                     : "icone ?");
  }
  void definirDica(std::string_view texto) override { registrar("dica " + std::string(texto)); }
  std::optional<ItemBandeja> adicionarItem(std::string_view titulo,
                                           std::string_view dica) override {
    registrar("item " + std::string(titulo) + " | " + std::string(dica));
    titulos_.emplace_back(titulo);
    desativados_.push_back(false);
    return static_cast<ItemBandeja>(titulos_.size() - 1);
  }
  void adicionarSeparador() override { registrar("separador"); }
  void desativarItem(ItemBandeja item) override {
    registrar("desativar " + std::to_string(item));
    desativados_.at(static_cast<size_t>(item)) = true;
  }
  void definirTituloItem(ItemBandeja item, std::string_view titulo) override {
    registrar("titulo " + std::to_string(item) + " " + std::string(titulo));
    titulos_.at(static_cast<size_t>(item)) = std::string(titulo);
  }
  std::optional<ItemBandeja> esperarClique(std::chrono::steady_clock::time_point prazo) override {
    ++esperas_;
    // Clicks on a disabled item are delivered too, so that the driver's own handling of one is
    // seen; the real menu never delivers them.
    if (!cliques_.empty()) {
      const ItemBandeja item = cliques_.front();
      cliques_.pop_front();
      return item;
    }
    const auto agora = relogio_.agoraMonotonico();
    if (prazo > agora) relogio_.avancar(prazo - agora);
    return std::nullopt;
  }

  /// A click on the item with this title, taken by the next wait.
  void clicar(std::string_view titulo) {
    for (size_t i = 0; i < titulos_.size(); ++i) {
      if (titulos_[i] == titulo) {
        cliques_.push_back(static_cast<ItemBandeja>(i));
        return;
      }
    }
    throw std::runtime_error("no item " + std::string(titulo));
  }

  std::vector<std::string> operacoes;
  std::vector<std::string> retirarOperacoes() { return std::exchange(operacoes, {}); }
  int esperas() const { return esperas_; }

 private:
  void registrar(std::string linha) { operacoes.push_back(std::move(linha)); }

  RelogioFalso& relogio_;
  std::vector<std::string> titulos_;
  std::vector<bool> desativados_;
  std::deque<ItemBandeja> cliques_;
  int esperas_ = 0;
};

class ClienteStatusFalso final : public ClienteStatusBandeja {
 public:
  using Resposta = std::optional<std::string>;

  /// Answers each poll from `responder`; the time of every poll is recorded.
  ClienteStatusFalso(RelogioFalso& relogio, std::function<Resposta()> responder)
      : relogio_(relogio), responder_(std::move(responder)) {}

  Resposta obterStatus() override {
    momentos.push_back(relogio_.agoraMonotonico());
    return responder_();
  }

  std::vector<std::chrono::steady_clock::time_point> momentos;

 private:
  RelogioFalso& relogio_;
  std::function<Resposta()> responder_;
};

}  // namespace tessora::teste
