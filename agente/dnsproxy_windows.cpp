#include "dnsproxy.h"
#include "win32.h"

namespace tessora {

std::string textoErroRede(const std::error_code& ec) {
  // The C++ library's text for Winsock codes is not the system's, and not UTF-8.
  if (ec.category() == std::system_category()) {
    return win32::textoErro(static_cast<DWORD>(ec.value()));
  }
  return ec.message();
}

bool reusarEnderecoOuvinte() {
  return false;
}

}  // namespace tessora
