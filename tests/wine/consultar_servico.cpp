// A probe of the Wine harness: reads a service's start type (QueryServiceConfig), the number of its
// recovery actions (QueryServiceConfig2) and its state (QueryServiceStatus), since Wine's sc.exe
// has no "qc". With "acompanhar" it polls every 20 ms and prints a line at each change, until the
// service is gone (or 60 s passed), so that a suite sees the order of changes made in seconds.
//
//   consultar-servico NOME [acompanhar]
//
// Output, a line per reading: "inicio=N acoes=M estado=S" or "inexistente" (exit 2).
// N is the start type (4 = disabled), M the number of recovery actions, S the state (4 = running,
// 1 = stopped). Any other failure: exit 1 with the Win32 error on standard error.
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "sonda_servico.h"

namespace {

using tessora::sonda::falha;

// One reading, or "inexistente"; empty on any other failure (reported on standard error).
std::string ler(SC_HANDLE gerente, const wchar_t* nome) {
  const auto servico =
      tessora::sonda::abrirServico(gerente, nome, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
  if (!servico) {
    const DWORD codigo = GetLastError();
    if (codigo == ERROR_SERVICE_DOES_NOT_EXIST) return "inexistente";
    falha("OpenService", codigo);
    return {};
  }
  DWORD tamanho = 0;
  QueryServiceConfigW(servico.get(), nullptr, 0, &tamanho);
  std::vector<QUERY_SERVICE_CONFIGW> config(tamanho / sizeof(QUERY_SERVICE_CONFIGW) + 1);
  if (!QueryServiceConfigW(servico.get(), config.data(),
                           static_cast<DWORD>(config.size() * sizeof(QUERY_SERVICE_CONFIGW)),
                           &tamanho)) {
    const DWORD codigo = GetLastError();
    if (codigo == ERROR_SERVICE_MARKED_FOR_DELETE) return "inexistente";
    falha("QueryServiceConfig", codigo);
    return {};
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
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(servico.get(), &status)) {
    falha("QueryServiceStatus", GetLastError());
    return {};
  }
  return "inicio=" + std::to_string(config[0].dwStartType) + " acoes=" + std::to_string(acoes) +
         " estado=" + std::to_string(status.dwCurrentState);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool acompanhar = argc == 3 && std::wcscmp(argv[2], L"acompanhar") == 0;
  if (argc != 2 && !acompanhar) {
    std::fprintf(stderr, "uso: consultar-servico NOME [acompanhar]\n");
    return 1;
  }
  const auto gerente = tessora::sonda::abrirGerente();
  if (!gerente) return falha("OpenSCManager", GetLastError());
  std::string anterior;
  const ULONGLONG fim = GetTickCount64() + 60'000;
  for (;;) {
    const std::string leitura = ler(gerente.get(), argv[1]);
    if (leitura.empty()) return 1;
    if (leitura != anterior) {
      std::printf("%s\n", leitura.c_str());
      std::fflush(stdout);
      anterior = leitura;
    }
    if (leitura == "inexistente") return 2;
    if (!acompanhar || GetTickCount64() > fim) return 0;
    Sleep(20);
  }
}
