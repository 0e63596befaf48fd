// What the HTTPS client sets differently on each platform (cliente_https_windows.cpp and
// cliente_https_posix.cpp).
#pragma once

namespace tessora {

/// The TLS options (CURLOPT_SSL_OPTIONS bits) that this platform's TLS library needs.
long opcoesTLSPlataforma();
/// Gives the allocator's free memory back to the system where the allocator keeps it (glibc).
void devolverMemoriaLivre();

}  // namespace tessora
