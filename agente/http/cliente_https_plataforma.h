// What the HTTPS client sets differently on each platform (cliente_https_windows.cpp and
// cliente_https_posix.cpp).
#pragma once

namespace tessora {

/// The TLS options (CURLOPT_SSL_OPTIONS bits) that this platform's TLS library needs.
long opcoesTLSPlataforma();

}  // namespace tessora
