#include "lancador.h"

#include "config.h"

namespace tessora {

Papel escolherPapel(const std::vector<std::string>& argumentos) {
  if (argumentos.size() < 2) return Papel::painel;
  const std::string& modo = argumentos[1];
  if (modo == palavraBandeja) return Papel::bandeja;
  if (modo == palavraServico) return Papel::servico;
  if (modo == palavraDesinstalar) return Papel::desinstalar;
  return Papel::painel;
}

}  // namespace tessora
