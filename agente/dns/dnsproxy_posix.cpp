#include "dnsproxy.h"

namespace tessora {

std::string textoErroRede(const std::error_code& ec) {
  return ec.message();
}

bool reusarEnderecoOuvinte() {
  return true;  // only lets a listener reopen over connections still in TIME_WAIT
}

}  // namespace tessora
