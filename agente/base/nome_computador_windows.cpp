#include <string>

#include "nome_computador.h"
#include "win32.h"

namespace tessora {

std::string nomeHost() {
  DWORD tamanho = 0;
  // The first call gives the size needed, terminating NUL included.
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &tamanho);
  if (tamanho == 0) return {};
  std::wstring nome(tamanho, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, nome.data(), &tamanho)) return {};
  nome.resize(tamanho);
  return win32::estreito(nome);
}

}  // namespace tessora
