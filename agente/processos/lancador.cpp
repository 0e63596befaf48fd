#include "lancador.h"

namespace tessora {

Papel escolherPapel(const std::vector<std::string>& argumentos) {
  if (argumentos.size() < 2) return Papel::painel;
  const std::string& modo = argumentos[1];
  if (modo == "bandeja") return Papel::bandeja;
  if (modo == "servico") return Papel::servico;
  if (modo == "desinstalar") return Papel::desinstalar;
  return Papel::painel;
}

}  // namespace tessora
