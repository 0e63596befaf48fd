// The wide command line, parsed by the shell's rules. The C runtime's argv goes through the ANSI
// code page, whose best-fit mapping could turn a look-alike word (full-width letters, say) into a
// mode word.
#include "lancador.h"
#include "win32.h"
// After windows.h, which it needs.
#include <shellapi.h>

namespace tessora {

std::vector<std::string> argumentosDoProcesso() {
  int n = 0;
  const win32::MemoriaLocal<LPWSTR> lista(CommandLineToArgvW(GetCommandLineW(), &n));
  std::vector<std::string> argumentos;
  if (!lista) return argumentos;
  for (int i = 0; i < n; ++i)
    argumentos.push_back(win32::estreito(lista.get()[i]));
  return argumentos;
}

}  // namespace tessora
