// The stop before an update, with the update marker.
#include <fstream>

#include "servico_instalado.h"
#include "sistema.h"

namespace tessora::instalacao {

namespace {

// An empty file; only its existence counts.
Erro criarMarcador(const std::string& caminho) {
  std::ofstream arquivo(caminhoDe(caminho), std::ios::binary | std::ios::trunc);
  if (!arquivo) return Erro("não consegui criar " + caminho);
  return Erro();
}

}  // namespace

Erro pararParaAtualizar(ServicoInstalado& servico, const std::string& marcador,
                        std::vector<std::string>& avisos) {
  Resultado<uint32_t> agora = servico.estado();
  if (!agora.ok())
    return Erro("não consegui consultar o serviço Tessora (" + agora.erro().texto() + ")");
  if (agora.valor() == estadoParado) return Erro();
  if (agora.valor() != estadoParando) {
    // The marker before the control: the service looks for it while it stops. Without it the
    // stop reads "parado" instead of "atualizando": worth a warning, not a failed update.
    const bool criado = criarMarcador(marcador).ok();
    if (!criado) avisos.push_back("não consegui criar " + marcador);
    Resultado<Parada> parada = servico.pedirParada();
    if (!parada.ok() || parada.valor() == Parada::naoAtivo) {
      if (Erro erro = apagarArquivo(marcador); criado && !erro.ok())
        avisos.push_back("não consegui apagar " + marcador + " (" + erro.texto() + ")");
      if (!parada.ok()) {
        return Erro("não consegui parar o serviço Tessora (" + parada.erro().texto() + ")");
      }
    }
  }
  if (Erro erro = servico.esperarParado(); !erro.ok()) {
    return Erro("o serviço Tessora não parou a tempo (" + erro.texto() + ")");
  }
  return Erro();
}

}  // namespace tessora::instalacao
