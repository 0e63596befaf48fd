// The installed service through the service manager's own calls.
#include "servico_instalado_windows.h"

#include <string>
#include <vector>

#include "win32.h"

namespace tessora::instalacao {

namespace {

using win32::largo;
using win32::textoErro;

// How long a stop may take. A stop sends the last heartbeat first, and that request has its own
// time limit well under this.
constexpr ULONGLONG limiteParadaMs = 120'000;

Erro erroSistema(DWORD codigo) {
  return Erro(std::to_string(codigo) + ": " + textoErro(codigo));
}

Erro config2(SC_HANDLE s, DWORD nivel, void* dados) {
  if (ChangeServiceConfig2W(s, nivel, dados)) return Erro();
  return erroSistema(GetLastError());
}

}  // namespace

Resultado<uint32_t> ServicoWindows::estado() {
  SERVICE_STATUS st{};
  if (!QueryServiceStatus(s_, &st)) return erroSistema(GetLastError());
  return static_cast<uint32_t>(st.dwCurrentState);
}

Resultado<Parada> ServicoWindows::pedirParada() {
  SERVICE_STATUS st{};
  if (ControlService(s_, SERVICE_CONTROL_STOP, &st)) return Parada::pedida;
  const DWORD erro = GetLastError();
  if (erro == ERROR_SERVICE_NOT_ACTIVE) return Parada::naoAtivo;
  return erroSistema(erro);
}

Erro ServicoWindows::esperarParado() {
  const ULONGLONG inicio = GetTickCount64();
  for (;;) {
    SERVICE_STATUS st{};
    if (!QueryServiceStatus(s_, &st)) return erroSistema(GetLastError());
    if (st.dwCurrentState == SERVICE_STOPPED) return Erro();
    if (GetTickCount64() - inicio > limiteParadaMs) {
      return Erro("estado " + std::to_string(st.dwCurrentState));
    }
    Sleep(250);
  }
}

Erro ServicoWindows::definirDescricao(const std::string& texto) {
  std::wstring w = largo(texto);
  SERVICE_DESCRIPTIONW d{w.data()};
  return config2(s_, SERVICE_CONFIG_DESCRIPTION, &d);
}

Erro ServicoWindows::definirInicioAtrasado(bool atrasado) {
  SERVICE_DELAYED_AUTO_START_INFO info{atrasado ? TRUE : FALSE};
  return config2(s_, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info);
}

Erro ServicoWindows::definirRecuperacao(const Recuperacao& r) {
  std::vector<SC_ACTION> acoes;
  for (uint32_t ms : r.reiniciosMs)
    acoes.push_back({SC_ACTION_RESTART, ms});
  SERVICE_FAILURE_ACTIONSW falhas{};
  falhas.dwResetPeriod = r.periodoZerarS;
  falhas.cActions = static_cast<DWORD>(acoes.size());
  falhas.lpsaActions = acoes.data();
  return config2(s_, SERVICE_CONFIG_FAILURE_ACTIONS, &falhas);
}

Erro ServicoWindows::definirRecuperacaoSemQueda(bool tambem) {
  SERVICE_FAILURE_ACTIONS_FLAG flag{tambem ? TRUE : FALSE};
  return config2(s_, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag);
}

}  // namespace tessora::instalacao
