#include "nome_computador.h"

namespace tessora {

std::string nomeSugerido(std::string_view host) {
  if (host.empty()) return "Computador";
  return "Computador " + std::string(host);
}

std::string nomeComputador() {
  return nomeSugerido(nomeHost());
}

}  // namespace tessora
