#include "problemas.h"

#include <utility>

namespace tessora {

void ListaProblemas::definir(Verificacao verificacao, std::vector<std::string> textos) {
  std::lock_guard trava(mu_);
  if (textos.empty()) {
    porVerificacao_.erase(verificacao);
  } else {
    porVerificacao_[verificacao] = std::move(textos);
  }
}

std::vector<std::string> ListaProblemas::textos() const {
  std::lock_guard trava(mu_);
  std::vector<std::string> todos;
  for (const auto& [verificacao, textos] : porVerificacao_) {
    todos.insert(todos.end(), textos.begin(), textos.end());
  }
  return todos;
}

bool ListaProblemas::vazia() const {
  std::lock_guard trava(mu_);
  return porVerificacao_.empty();
}

}  // namespace tessora
