#include <curl/curl.h>
#include <winsock2.h>
#include <ws2tcpip.h>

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

// Schannel's revocation check needs DNS, and this computer's DNS is our own proxy, which forwards
// through this client: a forward could end up waiting on itself.
long opcoesTLSPlataforma() {
  return CURLSSLOPT_NO_REVOKE;
}

// The Windows heap returns freed blocks by itself.
void devolverMemoriaLivre() {}

curl_socket_t abrirSoquete(int familia, int tipo, int protocolo) {
  return ::socket(familia, tipo, protocolo);  // INVALID_SOCKET is CURL_SOCKET_BAD
}

int fecharSoquete(curl_socket_t s) {
  return ::closesocket(s);
}

void desligarSoquete(curl_socket_t s) {
  ::shutdown(s, SD_BOTH);
}

bool soqueteComPortas(curl_socket_t s, int portaLocal, int portaRemota) {
  sockaddr_storage local{};
  sockaddr_storage remoto{};
  int n = sizeof local;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &n) != 0) return false;
  n = sizeof remoto;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&remoto), &n) != 0) return false;
  return portaDe(local) == portaLocal && portaDe(remoto) == portaRemota;
}

}  // namespace tessora
