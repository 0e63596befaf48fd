#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "sockets.h"

namespace tessora {

void opcoesSocketExclusivo(std::uintptr_t sock) {
  int sim = 1;
  // The library's default would be SO_REUSEPORT, with which a second process of the same user
  // could listen on the panel's port too and receive part of its connections.
  ::setsockopt(static_cast<int>(sock), SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
}

bool reusarEnderecoOuvinte() {
  return true;  // only lets a listener reopen over connections still in TIME_WAIT
}

std::string textoErroSocket() {
  return std::strerror(errno);
}

std::string textoErroRede(const std::error_code& ec) {
  return ec.message();
}

}  // namespace tessora
