// The Win32 side of the uninstall: the service manager's configuration of the service, the folders
// the removal must spare, and the start of the detached removal command.
#include <string>
#include <vector>

#include "config.h"
#include "pastas.h"
#include "plataforma.h"
#include "processos.h"
#include "remocao.h"
#include "win32.h"

namespace tessora {

namespace {

using win32::erroWin32;
using win32::HandleServico;
using win32::largo;
using win32::pastaDoWindows;

// No console window, no console shared with the service, a process group of its own: the command
// outlives the service it stops.
constexpr DWORD criacaoDesanexada = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS;
static_assert(criacaoDesanexada == 0x08000208);

class RemocaoWindows final : public SistemaRemocao {
 public:
  void removerRegistros() override { tessora::removerRegistros(registroSistema()); }

  Erro desativarServico(std::string_view nome) override {
    HandleServico gerente(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!gerente) return erroWin32("OpenSCManager", GetLastError());
    HandleServico servico(OpenServiceW(gerente.get(), largo(nome).c_str(), SERVICE_ALL_ACCESS));
    if (!servico) return erroWin32("OpenService", GetLastError());

    // An empty action list that is not null deletes the actions and their reset period; the
    // empty texts delete the reboot message and the command. Otherwise the service manager would
    // restart the service that the removal command ends by force.
    SC_ACTION nenhuma{};
    wchar_t vazio[] = L"";
    SERVICE_FAILURE_ACTIONSW acoes{};
    acoes.dwResetPeriod = 0;
    acoes.lpRebootMsg = vazio;
    acoes.lpCommand = vazio;
    acoes.cActions = 0;
    acoes.lpsaActions = &nenhuma;
    // Not looked at: a service that keeps its actions is still disabled below.
    ChangeServiceConfig2W(servico.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &acoes);

    DWORD tamanho = 0;
    if (!QueryServiceConfigW(servico.get(), nullptr, 0, &tamanho) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      return erroWin32("QueryServiceConfig", GetLastError());
    }
    std::vector<QUERY_SERVICE_CONFIGW> config(
        (tamanho + sizeof(QUERY_SERVICE_CONFIGW) - 1) / sizeof(QUERY_SERVICE_CONFIGW) + 1);
    if (!QueryServiceConfigW(servico.get(), config.data(),
                             static_cast<DWORD>(config.size() * sizeof(QUERY_SERVICE_CONFIGW)),
                             &tamanho)) {
      return erroWin32("QueryServiceConfig", GetLastError());
    }
    // Only the start type changes; every other item is left as the service manager holds it.
    if (!ChangeServiceConfigW(servico.get(), SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
      return erroWin32("ChangeServiceConfig", GetLastError());
    }
    return Erro();
  }

  std::string pastaPrograma() override { return PastaPrograma(); }
  std::string pastaDados() override { return PastaDados(); }

  std::vector<std::string> pastasProtegidas() override {
    std::vector<std::string> pastas;
    for (const std::wstring& p :
         {pastaDoWindows(GetWindowsDirectoryW), pastaDoWindows(GetSystemWindowsDirectoryW),
          pastaDoWindows(GetSystemDirectoryW)}) {
      if (!p.empty()) pastas.push_back(win32::estreito(p));
    }
    return pastas;
  }

  Erro iniciarDesanexado(const std::string& programa, const std::string& linha) override {
    Resultado<std::wstring> caminho = localizarPrograma(programa);
    if (!caminho.ok()) return caminho.erro();
    std::wstring texto = largo(linha);
    STARTUPINFOW inicio{};
    inicio.cb = sizeof inicio;
    inicio.dwFlags = STARTF_USESHOWWINDOW;
    inicio.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION info{};
    // No handle is inherited (the service's sockets and log stay its own), and the command starts
    // in the system folder, never inside a folder it is about to remove.
    const std::wstring pasta = pastaDoWindows(GetSystemDirectoryW);
    if (!CreateProcessW(caminho.valor().c_str(), texto.data(), nullptr, nullptr, FALSE,
                        criacaoDesanexada, nullptr, pasta.empty() ? nullptr : pasta.c_str(),
                        &inicio, &info)) {
      return erroWin32("start " + programa, GetLastError());
    }
    const win32::ProcessoCriado criado(info);  // detached: only closed
    return Erro();
  }
};

}  // namespace

SistemaRemocao& remocaoSistema() {
  static RemocaoWindows sistema;
  return sistema;
}

}  // namespace tessora
