#include <winsock2.h>

#include "erro_socket.h"
#include "win32.h"

namespace tessora {

void opcoesSocketExclusivo(std::uintptr_t sock) {
  BOOL sim = TRUE;
  ::setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&sim), sizeof sim);
}

std::string textoErroSocket() {
  return win32::textoErro(static_cast<DWORD>(WSAGetLastError()));
}

}  // namespace tessora
