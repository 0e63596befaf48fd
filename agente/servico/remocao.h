// What the uninstall does to the system besides the adapters and the browser policies: the
// registry entries of the installation, the service's configuration, and the detached command that
// stops and deletes the service and removes the program's folders. The decisions are portable;
// the Win32 side is in remocao_windows.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "erro.h"
#include "plataforma.h"

namespace tessora {

/// The system side of the uninstall.
class SistemaRemocao {
 public:
  virtual ~SistemaRemocao() = default;
  /// Deletes the tray's start-up value and the uninstall entry. Failures are ignored.
  virtual void removerRegistros() = 0;
  /// Clears the service's recovery actions and sets its start type to disabled, the rest of its
  /// configuration as it is. Stops at the first step that fails and returns its error.
  virtual Erro desativarServico(std::string_view nome) = 0;
  /// The program folder and the data folder, computed afresh.
  virtual std::string pastaPrograma() = 0;
  virtual std::string pastaDados() = 0;
  /// The folders that the removal must never be given: the Windows folder and the system folder.
  virtual std::vector<std::string> pastasProtegidas() = 0;
  /// Starts a system program (taken from the system folder, never along the PATH) with exactly
  /// this command line (not quoted again), hidden, detached from the service's console, in a
  /// process group of its own, and does not wait for it.
  virtual Erro iniciarDesanexado(const std::string& programa, const std::string& linha) = 0;
};

/// Deletes the tray's start-up value from the Run key (opened with KEY_SET_VALUE) and the
/// uninstall key (only when it has no subkeys), as config.h names them. Failures are ignored.
void removerRegistros(Registro& registro);

/// A folder checked for `rd /s /q`: its cleaned path (one backslash between elements, "." and
/// ".." resolved, no trailing separator), or the reason it must not be removed: empty, relative
/// or on a network share, a drive root, one of `protegidas` or a folder that holds one of them,
/// or holding a character that cmd.exe would read as its own.
Resultado<std::string> pastaParaApagar(std::string_view caminho,
                                       const std::vector<std::string>& protegidas);

/// The removal command and what was left out of it.
struct ComandoRemocao {
  std::string linha;                ///< cmd.exe's whole command line
  std::vector<std::string> avisos;  ///< one log line for each folder whose step was left out
};

/// The command line that waits, stops the service, ends every tessora.exe, deletes the service and
/// removes both folders. A folder that pastaParaApagar refuses loses its step; the others stay.
ComandoRemocao comandoRemocao(std::string_view servico, std::string_view pastaPrograma,
                              std::string_view pastaDados,
                              const std::vector<std::string>& protegidas);

/// The system's uninstall side (Windows builds only).
SistemaRemocao& remocaoSistema();

}  // namespace tessora
