// A starter of programs that records every start and fails the programs the test names.
#pragma once

#include <string>
#include <vector>

#include "plataforma.h"

namespace tessora::teste {

class IniciadorFalso final : public IniciadorProcessos {
 public:
  struct Inicio {
    std::string programa;
    std::vector<std::string> argumentos;
    bool operator==(const Inicio&) const = default;
  };

  Erro iniciar(const std::string& programa, const std::vector<std::string>& argumentos) override {
    inicios.push_back({programa, argumentos});
    for (const auto& f : falham) {
      if (f == programa) return Erro(programa + ": not found");
    }
    return Erro();
  }

  std::vector<std::string> falham;  ///< programs whose start fails
  std::vector<Inicio> inicios;      ///< every start, in order
};

}  // namespace tessora::teste
