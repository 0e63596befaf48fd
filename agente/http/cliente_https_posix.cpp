#include <curl/curl.h>

#include "cliente_https_plataforma.h"

namespace tessora {

long opcoesTLSPlataforma() {
  return 0;
}

}  // namespace tessora
