#include <winsock2.h>

#include <string_view>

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
  // Winsock's codes come in Asio's own system category ("asio.system"), whose text is in the ANSI
  // code page, not UTF-8; the category is known by its name so that base needs no Asio header.
  if (ec.category() == std::system_category() ||
      std::string_view(ec.category().name()) == "asio.system") {
    return win32::textoErro(static_cast<DWORD>(ec.value()));
  }
  return ec.message();
}

}  // namespace tessora
