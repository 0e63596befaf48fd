#include "endereco.h"

namespace tessora {

Resultado<HostPorta> separarHostPorta(std::string_view endereco) {
  const Erro invalido("endereço inválido: " + std::string(endereco));
  std::string_view host;
  std::string_view porta;
  if (!endereco.empty() && endereco.front() == '[') {
    const size_t fecha = endereco.find(']');
    if (fecha == std::string_view::npos || fecha + 1 >= endereco.size() ||
        endereco[fecha + 1] != ':') {
      return invalido;
    }
    host = endereco.substr(1, fecha - 1);
    porta = endereco.substr(fecha + 2);
  } else {
    const size_t dois = endereco.rfind(':');
    if (dois == std::string_view::npos) return invalido;
    host = endereco.substr(0, dois);
    porta = endereco.substr(dois + 1);
    if (host.find_first_of(":[]") != std::string_view::npos)
      return invalido;  // IPv6 needs brackets
  }
  if (porta.empty() || porta.size() > 5) return invalido;
  uint32_t n = 0;
  for (char c : porta) {
    if (c < '0' || c > '9') return invalido;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  if (n > 65535) return invalido;
  return HostPorta{std::string(host), static_cast<uint16_t>(n)};
}

std::string juntarHostPorta(std::string_view host, uint16_t porta) {
  std::string texto;
  if (host.find(':') != std::string_view::npos) {
    texto = "[" + std::string(host) + "]";
  } else {
    texto = std::string(host);
  }
  return texto + ":" + std::to_string(porta);
}

}  // namespace tessora
