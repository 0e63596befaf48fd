// What the service probes of the Wine harness share: opening the local service manager and one of
// its services, and reporting a failure as they all do, with the Win32 error on standard error.
#pragma once

#include <cstdio>

#include "win32.h"

namespace tessora::sonda {

/// Prints "what: error number" on standard error; returns 1, the probes' failure status.
inline int falha(const char* oque, DWORD codigo) {
  std::fprintf(stderr, "%s: %lu\n", oque, codigo);
  return 1;
}

/// The local service manager, opened to connect: enough to open and query services.
inline win32::HandleServico abrirGerente() {
  return win32::HandleServico(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
}

/// One service with the given rights; null when it cannot be opened (GetLastError says why).
inline win32::HandleServico abrirServico(SC_HANDLE gerente, const wchar_t* nome, DWORD acesso) {
  return win32::HandleServico(OpenServiceW(gerente, nome, acesso));
}

}  // namespace tessora::sonda
