#include <unistd.h>

#include <array>

#include "nome_computador.h"

namespace tessora {

std::string nomeHost() {
  std::array<char, 256> nome{};
  if (::gethostname(nome.data(), nome.size() - 1) != 0) return {};
  return nome.data();
}

}  // namespace tessora
