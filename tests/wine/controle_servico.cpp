// A probe of the Wine harness: reads a service's status as the service manager holds it, or sends
// it a control and prints the status the service answered with. Wine's sc.exe shows neither the
// accepted controls nor an interrogation, and both are what the service's tests look at.
//
//   controle-servico consultar NOME
//   controle-servico controlar NOME CODIGO
//
// Prints one line: "estado=4 aceitos=0x45 saida=0 especifico=0 ponto=0 espera=0 tipo=0x10".
// Exit status 0, or 1 with the Win32 error on standard error.
#include <cstdio>
#include <cwchar>

#include "sonda_servico.h"

namespace {

using tessora::sonda::falha;

void imprimir(const SERVICE_STATUS& s) {
  std::printf("estado=%lu aceitos=0x%lx saida=%lu especifico=%lu ponto=%lu espera=%lu tipo=0x%lx\n",
              s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode,
              s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint, s.dwServiceType);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "uso: controle-servico consultar|controlar NOME [CODIGO]\n");
    return 2;
  }
  const bool controlar = std::wcscmp(argv[1], L"controlar") == 0;
  if (controlar && argc < 4) return 2;

  const auto gerente = tessora::sonda::abrirGerente();
  if (!gerente) return falha("OpenSCManager", GetLastError());
  const auto servico = tessora::sonda::abrirServico(
      gerente.get(), argv[2],
      SERVICE_QUERY_STATUS | SERVICE_INTERROGATE | SERVICE_STOP | SERVICE_USER_DEFINED_CONTROL);
  if (!servico) return falha("OpenService", GetLastError());

  SERVICE_STATUS s{};
  if (controlar) {
    const auto codigo = static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10));
    if (!ControlService(servico.get(), codigo, &s)) return falha("ControlService", GetLastError());
  } else {
    SERVICE_STATUS_PROCESS p{};
    DWORD tamanho = 0;
    if (!QueryServiceStatusEx(servico.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&p),
                              sizeof p, &tamanho)) {
      return falha("QueryServiceStatusEx", GetLastError());
    }
    s.dwServiceType = p.dwServiceType;
    s.dwCurrentState = p.dwCurrentState;
    s.dwControlsAccepted = p.dwControlsAccepted;
    s.dwWin32ExitCode = p.dwWin32ExitCode;
    s.dwServiceSpecificExitCode = p.dwServiceSpecificExitCode;
    s.dwCheckPoint = p.dwCheckPoint;
    s.dwWaitHint = p.dwWaitHint;
  }
  imprimir(s);
  return 0;
}
