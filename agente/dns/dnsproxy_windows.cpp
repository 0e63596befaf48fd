#include <asio/error.hpp>

#include "dnsproxy.h"
#include "win32.h"

namespace tessora {

std::string textoErroRede(const std::error_code& ec) {
  // Asio's own text for Winsock codes is in the ANSI code page, not UTF-8.
  if (ec.category() == asio::system_category() || ec.category() == std::system_category()) {
    return win32::textoErro(static_cast<DWORD>(ec.value()));
  }
  return ec.message();
}

bool reusarEnderecoOuvinte() {
  return false;
}

}  // namespace tessora
