// What the HTTPS client sets differently on each platform (cliente_https_windows.cpp and
// cliente_https_posix.cpp).
#pragma once

#include <curl/curl.h>

namespace tessora {

/// The TLS options (CURLOPT_SSL_OPTIONS bits) that this platform's TLS library needs.
long opcoesTLSPlataforma();
/// Gives the allocator's free memory back to the system where the allocator keeps it (glibc).
void devolverMemoriaLivre();

/// A new socket for curl to connect, or CURL_SOCKET_BAD.
curl_socket_t abrirSoquete(int familia, int tipo, int protocolo);
/// Closes a socket that abrirSoquete made; 0 on success.
int fecharSoquete(curl_socket_t s);
/// Shuts both directions of a connected socket down, leaving the handle to its owner: whoever
/// polls it sees the end at once, and whatever it sends fails.
void desligarSoquete(curl_socket_t s);
/// Whether the connected socket has these local and remote ports.
bool soqueteComPortas(curl_socket_t s, int portaLocal, int portaRemota);

}  // namespace tessora
