// A probe of the Wine harness: reads a service's start type (QueryServiceConfig) and the number
// of its recovery actions (QueryServiceConfig2), since Wine's sc.exe has no "qc".
//
//   consultar-servico NOME
//
// Output, one line: "inicio=N acoes=M" (N the start type, 4 = disabled), or "inexistente" (exit 2).
// Any other failure: exit 1 with the Win32 error on standard error.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

struct FecharServico {
  void operator()(SC_HANDLE h) const { CloseServiceHandle(h); }
};
using Servico = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, FecharServico>;

int falha(const char* oque) {
  std::fprintf(stderr, "%s: %lu\n", oque, GetLastError());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "uso: consultar-servico NOME\n");
    return 1;
  }
  Servico gerente(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!gerente) return falha("OpenSCManager");
  Servico servico(OpenServiceW(gerente.get(), argv[1], SERVICE_QUERY_CONFIG));
  if (!servico) {
    if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
      std::printf("inexistente\n");
      return 2;
    }
    return falha("OpenService");
  }

  DWORD tamanho = 0;
  QueryServiceConfigW(servico.get(), nullptr, 0, &tamanho);
  std::vector<QUERY_SERVICE_CONFIGW> config(tamanho / sizeof(QUERY_SERVICE_CONFIGW) + 1);
  if (!QueryServiceConfigW(servico.get(), config.data(),
                           static_cast<DWORD>(config.size() * sizeof(QUERY_SERVICE_CONFIGW)),
                           &tamanho)) {
    return falha("QueryServiceConfig");
  }

  // Wine stores no recovery actions and may refuse the query: that reads as none.
  DWORD acoes = 0;
  tamanho = 0;
  QueryServiceConfig2W(servico.get(), SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &tamanho);
  std::vector<SERVICE_FAILURE_ACTIONSW> fa(tamanho / sizeof(SERVICE_FAILURE_ACTIONSW) + 1);
  if (QueryServiceConfig2W(
          servico.get(), SERVICE_CONFIG_FAILURE_ACTIONS, reinterpret_cast<BYTE*>(fa.data()),
          static_cast<DWORD>(fa.size() * sizeof(SERVICE_FAILURE_ACTIONSW)), &tamanho)) {
    acoes = fa[0].cActions;
  }
  std::printf("inicio=%lu acoes=%lu\n", config[0].dwStartType, acoes);
  return 0;
}
