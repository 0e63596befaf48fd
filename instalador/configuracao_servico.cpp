// The service's settings beyond its ordinary configuration.
#include "servico_instalado.h"

namespace tessora::instalacao {

const char* const descricaoServico =
    "Mantém a proteção do Tessora neste computador: responde ao DNS pelo filtro, impõe o DNS dos "
    "adaptadores e avisa o serviço online se a proteção para.";

Recuperacao recuperacaoServico() {
  return Recuperacao{86'400, {5'000, 10'000, 30'000}};
}

std::vector<std::string> configurarExtras(ServicoInstalado& servico) {
  std::vector<std::string> avisos;
  auto anotar = [&avisos](const Erro& erro, const char* oque) {
    if (!erro.ok()) avisos.push_back(std::string(oque) + " (" + erro.texto() + ")");
  };
  anotar(servico.definirDescricao(descricaoServico), "a descrição do serviço não foi gravada");
  // An ordinary automatic start: the computer's DNS points at this service from the first
  // moment of the boot, and a delayed start would leave it without answers for a minute or two.
  // Set off explicitly, since an earlier version may have set it on.
  anotar(servico.definirInicioAtrasado(false), "o início automático comum não foi gravado");
  anotar(servico.definirRecuperacao(recuperacaoServico()),
         "as ações de recuperação não foram gravadas");
  // A service that ends with an error of its own is as gone as one that crashed.
  anotar(servico.definirRecuperacaoSemQueda(true),
         "a recuperação em paradas com erro não foi gravada");
  return avisos;
}

}  // namespace tessora::instalacao
