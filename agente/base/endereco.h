// "host:port" texts: listening addresses, dial targets and peers. One rule splits and joins them
// everywhere: an IPv6 host stands in brackets, and the port is a decimal number up to 65535.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "erro.h"

namespace tessora {

/// A host (an IPv6 one without its brackets) and a port.
struct HostPorta {
  std::string host;
  uint16_t porta = 0;
};

/// Splits "host:port" at its last colon: a bracketed host loses its brackets, a host with a colon
/// must be bracketed, and the port is one to five digits up to 65535. Fails with "endereço
/// inválido: " and the text.
Resultado<HostPorta> separarHostPorta(std::string_view endereco);

/// "host:port", the host in brackets when it holds a colon (an IPv6 address).
std::string juntarHostPorta(std::string_view host, uint16_t porta);

}  // namespace tessora
