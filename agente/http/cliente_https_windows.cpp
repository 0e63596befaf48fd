#include <curl/curl.h>

#include "cliente_https_plataforma.h"

namespace tessora {

// Schannel's revocation check needs DNS, and this computer's DNS is our own proxy, which forwards
// through this client: a forward could end up waiting on itself.
long opcoesTLSPlataforma() {
  return CURLSSLOPT_NO_REVOKE;
}

// The Windows heap returns freed blocks by itself.
void devolverMemoriaLivre() {}

}  // namespace tessora
