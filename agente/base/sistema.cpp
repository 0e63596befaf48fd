// The parts of the general facilities that are the same on every platform.
#include "sistema.h"

namespace tessora {

ArquivoAnexar::ArquivoAnexar(ArquivoAnexar&& outro) noexcept : descritor_(outro.descritor_) {
  outro.descritor_ = -1;
}

ArquivoAnexar& ArquivoAnexar::operator=(ArquivoAnexar&& outro) noexcept {
  if (this != &outro) {
    fechar();
    descritor_ = outro.descritor_;
    outro.descritor_ = -1;
  }
  return *this;
}

ArquivoAnexar::~ArquivoAnexar() {
  fechar();
}

}  // namespace tessora
