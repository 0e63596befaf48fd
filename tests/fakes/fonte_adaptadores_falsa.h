// The enumeration call scripted: each GetAdaptersAddresses result in turn (with the size written
// back on an overflow), the sizes it was offered, and the entries the last filled buffer holds.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "adaptadores.h"

namespace tessora::teste {

class FonteAdaptadoresFalsa final : public FonteAdaptadores {
 public:
  struct Passo {
    uint32_t codigo;
    uint32_t tamanhoPedido = 0;  ///< written back on overflow
  };

  FonteAdaptadoresFalsa(std::vector<Passo> roteiro, std::vector<AdaptadorBruto> entradas)
      : roteiro_(std::move(roteiro)), entradas_(std::move(entradas)) {}

  uint32_t chamar(uint32_t& tamanho) override {
    tamanhos.push_back(tamanho);
    const Passo p = roteiro_.at(tamanhos.size() - 1);
    if (p.codigo == codigoBufferPequeno) tamanho = p.tamanhoPedido;
    return p.codigo;
  }
  std::vector<AdaptadorBruto> entradas() override {
    ++leituras;
    return entradas_;
  }
  Erro erro(uint32_t codigo) override { return Erro("Windows error " + std::to_string(codigo)); }

  std::vector<uint32_t> tamanhos;  ///< the size offered to each call
  int leituras = 0;                ///< reads of the entries

 private:
  std::vector<Passo> roteiro_;
  std::vector<AdaptadorBruto> entradas_;
};

}  // namespace tessora::teste
