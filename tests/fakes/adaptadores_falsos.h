// An adapter list that returns what the test put in it, or an error.
#pragma once

#include <mutex>
#include <vector>

#include "plataforma.h"

namespace tessora::teste {

class AdaptadoresFalsos final : public ListaAdaptadores {
 public:
  Resultado<std::vector<adaptador>> listarAdaptadores() override {
    std::lock_guard t(mu_);
    ++chamadas_;
    if (!erro_.ok()) return erro_;
    return lista_;
  }
  void definir(std::vector<adaptador> lista) {
    std::lock_guard t(mu_);
    lista_ = std::move(lista);
    erro_ = Erro();
  }
  void falhar(std::string mensagem) {
    std::lock_guard t(mu_);
    erro_ = Erro(std::move(mensagem));
  }
  int chamadas() const {
    std::lock_guard t(mu_);
    return chamadas_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<adaptador> lista_;
  Erro erro_;
  int chamadas_ = 0;
};

}  // namespace tessora::teste
