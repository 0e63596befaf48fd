// tessora.exe: the mode word on the command line chooses the role. This is the only place where
// the roles are wired together.
#include <cstdlib>
#include <exception>

#include "bandeja.h"
#include "config.h"
#include "erro.h"
#include "lancador.h"
#include "processos.h"
#include "servico.h"

namespace {

using tessora::Erro;

// The protection service: returns once the service has stopped, or with the error of a start
// outside the service manager.
Erro rodarServico() {
  return tessora::RodarServico();
}

int lancar() {
  using tessora::Papel;
  switch (tessora::escolherPapel(tessora::argumentosDoProcesso())) {
    case Papel::bandeja:
      // The tray's menu task never returns: the process ends here rather than run static
      // destructors under it.
      tessora::RodarBandeja();
      std::_Exit(0);
    case Papel::servico:
      // Nothing is printed: there is no console to print to, and the service manager only reads
      // the status. Once the service has stopped, heartbeat and resume tasks may still be running;
      // they end with the process, which skips the static destructors they might still need.
      std::_Exit(rodarServico().ok() ? 0 : 1);
    case Papel::desinstalar:
      tessora::AbrirURL(std::string(tessora::urlPainelDesinstalar));
      return 0;
    case Papel::painel:
      break;
  }
  tessora::AbrirURL(std::string(tessora::urlPainel));
  return 0;
}

}  // namespace

int main() {
  try {
    return lancar();
  } catch (const std::exception&) {
    // Nothing may unwind into the C runtime; a role that failed this way did not run.
    return 1;
  }
}
