// The installed service through a handle of the service manager (Win32 files only).
#pragma once

#include "servico_instalado.h"
#include "win32.h"

namespace tessora::instalacao {

/// A service opened by the caller, which keeps the handle open while this object is used. The
/// handle needs the rights of the calls made: SERVICE_QUERY_STATUS and SERVICE_STOP for the stop,
/// SERVICE_CHANGE_CONFIG for the settings.
class ServicoWindows final : public ServicoInstalado {
 public:
  explicit ServicoWindows(SC_HANDLE servico) : s_(servico) {}
  Resultado<uint32_t> estado() override;
  Resultado<Parada> pedirParada() override;
  Erro esperarParado() override;
  Erro definirDescricao(const std::string& texto) override;
  Erro definirInicioAtrasado(bool atrasado) override;
  Erro definirRecuperacao(const Recuperacao& recuperacao) override;
  Erro definirRecuperacaoSemQueda(bool tambem) override;

 private:
  SC_HANDLE s_;
};

}  // namespace tessora::instalacao
