#include <curl/curl.h>
#include <malloc.h>

#include "cliente_https_plataforma.h"

namespace tessora {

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

}  // namespace tessora
