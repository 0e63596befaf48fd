// A command runner that records the exact argument lists it was given and answers each with the
// result of the test's answering function (success when there is none). The function runs outside
// the double's lock, so a test may hold a command there (a gate) or write it into a script.
#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "plataforma.h"

namespace tessora::teste {

class ExecutorFalso final : public ExecutorComandos {
 public:
  struct Chamada {
    std::string programa;
    std::vector<std::string> argumentos;
    bool operator==(const Chamada&) const = default;
  };

  Erro executarOculto(const std::string& programa,
                      const std::vector<std::string>& argumentos) override {
    std::function<Erro(const Chamada&)> resposta;
    {
      std::lock_guard t(mu_);
      chamadas_.push_back({programa, argumentos});
      resposta = resposta_;
    }
    if (resposta) return resposta({programa, argumentos});
    return Erro();
  }

  /// Decides the result of every later call (none: success).
  void responder(std::function<Erro(const Chamada&)> resposta) {
    std::lock_guard t(mu_);
    resposta_ = std::move(resposta);
  }
  /// Every call so far, in the order they began.
  std::vector<Chamada> chamadas() const {
    std::lock_guard t(mu_);
    return chamadas_;
  }
  void limpar() {
    std::lock_guard t(mu_);
    chamadas_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Chamada> chamadas_;
  std::function<Erro(const Chamada&)> resposta_;
};

/// Failures show a call as a command line would.
inline void PrintTo(const ExecutorFalso::Chamada& c, std::ostream* saida) {
  *saida << c.programa;
  for (const std::string& a : c.argumentos)
    *saida << " [" << a << "]";
}

}  // namespace tessora::teste
