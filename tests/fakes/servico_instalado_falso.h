// An installed service for the setup's decisions: it records every call as one line of text,
// answers from what the test set, and runs the test's function at the moment the stop control
// arrives (to look at the update marker then, say).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "servico_instalado.h"

namespace tessora::teste {

class ServicoInstaladoFalso final : public instalacao::ServicoInstalado {
 public:
  /// The answers; an empty text means success.
  uint32_t estadoAtual = instalacao::estadoRodando;
  std::string erroEstado;
  instalacao::Parada parada = instalacao::Parada::pedida;
  std::string erroParada;
  std::string erroEspera;
  /// The error of one setting, by the name its call is recorded under.
  std::map<std::string, std::string> errosConfig;
  /// Runs when the stop control arrives, before the answer.
  std::function<void()> aoParar;

  /// Every call so far, in order: "estado", "parar", "esperar", "descricao <text>",
  /// "atrasado 0|1", "recuperacao <reset> <delay>...", "sem-queda 0|1".
  std::vector<std::string> chamadas;

  Resultado<uint32_t> estado() override {
    chamadas.emplace_back("estado");
    if (!erroEstado.empty()) return Erro(erroEstado);
    return estadoAtual;
  }
  Resultado<instalacao::Parada> pedirParada() override {
    chamadas.emplace_back("parar");
    if (aoParar) aoParar();
    if (!erroParada.empty()) return Erro(erroParada);
    return parada;
  }
  Erro esperarParado() override {
    chamadas.emplace_back("esperar");
    return erroEspera.empty() ? Erro() : Erro(erroEspera);
  }
  Erro definirDescricao(const std::string& texto) override { return config("descricao", texto); }
  Erro definirInicioAtrasado(bool atrasado) override {
    return config("atrasado", atrasado ? "1" : "0");
  }
  Erro definirRecuperacao(const instalacao::Recuperacao& r) override {
    std::string texto = std::to_string(r.periodoZerarS);
    for (uint32_t ms : r.reiniciosMs)
      texto += " " + std::to_string(ms);
    return config("recuperacao", texto);
  }
  Erro definirRecuperacaoSemQueda(bool tambem) override {
    return config("sem-queda", tambem ? "1" : "0");
  }

 private:
  Erro config(const std::string& nome, const std::string& valor) {
    chamadas.push_back(nome + " " + valor);
    const auto e = errosConfig.find(nome);
    return e == errosConfig.end() ? Erro() : Erro(e->second);
  }
};

}  // namespace tessora::teste
