#include <curl/curl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cliente_https_plataforma.h"

namespace tessora {

namespace {

// The port of an IPv4 or IPv6 address, or -1.
int portaDe(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

}  // namespace

long opcoesTLSPlataforma() {
  return 0;
}

void devolverMemoriaLivre() {
#if defined(__GLIBC__)
  // A burst of forwards spreads its buffers over the engines' malloc arenas; freed, they stay
  // resident until trimmed.
  malloc_trim(0);
#endif
}

curl_socket_t abrirSoquete(int familia, int tipo, int protocolo) {
  const int s = ::socket(familia, tipo | SOCK_CLOEXEC, protocolo);
  return s < 0 ? CURL_SOCKET_BAD : s;
}

int fecharSoquete(curl_socket_t s) {
  return ::close(s);
}

void desligarSoquete(curl_socket_t s) {
  ::shutdown(s, SHUT_RDWR);
}

bool soqueteComPortas(curl_socket_t s, int portaLocal, int portaRemota) {
  sockaddr_storage local{};
  sockaddr_storage remoto{};
  socklen_t n = sizeof local;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &n) != 0) return false;
  n = sizeof remoto;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&remoto), &n) != 0) return false;
  return portaDe(local) == portaLocal && portaDe(remoto) == portaRemota;
}

}  // namespace tessora
