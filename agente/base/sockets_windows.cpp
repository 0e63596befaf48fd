#include <winsock2.h>

#include "sockets.h"
#include "win32.h"

namespace tessora {

void opcoesSocketExclusivo(std::uintptr_t sock) {
  BOOL sim = TRUE;
  ::setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&sim), sizeof sim);
}

bool reusarEnderecoOuvinte() {
  return false;
}

std::string textoErroSocket() {
  return win32::textoErro(static_cast<DWORD>(WSAGetLastError()));
}

std::string textoErroRede(const std::error_code& ec) {
  // The library's own text for Winsock codes (Asio's system category is the standard one) is in
  // the ANSI code page, not UTF-8.
  if (ec.category() == std::system_category()) {
    return win32::textoErro(static_cast<DWORD>(ec.value()));
  }
  return ec.message();
}

}  // namespace tessora
