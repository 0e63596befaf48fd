// The data folder's lock-down: the folder that holds the bearer token, the state and the log must
// belong to the Administrators and be open to SYSTEM and the Administrators only, whoever made it
// first (ProgramData lets any user make a subfolder), and must never lead elsewhere through a
// reparse point. The decisions are here; the Win32 side is in pasta_dados_windows.cpp.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "erro.h"

namespace tessora {

/// The data folder's descriptor: owner Administrators; full control to SYSTEM and the
/// Administrators, passed on to everything made inside; protected, so nothing is inherited.
inline constexpr std::string_view sddlPastaDados = "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
/// The same for a file or folder already inside it, set explicitly.
inline constexpr std::string_view sddlItemDados = "O:BAD:PAI(A;;FA;;;SY)(A;;FA;;;BA)";

/// What a path is, without following a reparse point.
enum class TipoItem { ausente, pasta, arquivo, ponto };

/// One entry of a folder.
struct ItemPasta {
  std::string nome;
  TipoItem tipo = TipoItem::arquivo;
};

/// The file system as the lock-down needs it; every call acts on the path itself, never on what a
/// reparse point there leads to.
class SistemaPastas {
 public:
  virtual ~SistemaPastas() = default;
  virtual TipoItem tipo(const std::string& caminho) = 0;
  /// The entries of a folder (not "." nor "..").
  virtual Resultado<std::vector<ItemPasta>> listar(const std::string& pasta) = 0;
  /// Makes the folder (its missing parents as usual) with this descriptor from the start.
  virtual Erro criarPasta(const std::string& pasta, std::string_view sddl) = 0;
  /// Sets the owner and the protected access list of an existing file or folder; refuses a
  /// reparse point.
  virtual Erro definirDescritor(const std::string& caminho, std::string_view sddl) = 0;
  /// Renames a file, folder or reparse point (the link itself).
  virtual Erro mover(const std::string& de, const std::string& para) = 0;
  /// Deletes a file or a reparse point (the link itself, never what it leads to).
  virtual Erro apagar(const std::string& caminho) = 0;
};

/// Locks the data folder down before anything in it is opened: a reparse point or a file where
/// the folder belongs is moved aside (`sufixo` names the moved one) or deleted, and the folder made
/// anew with its descriptor; an existing folder gets its descriptor again and so does everything
/// in it, reparse points inside deleted. Returns the log lines of what was found wrong, for the
/// log that may only be opened afterwards.
std::vector<std::string> trancarPastaDados(SistemaPastas& sistema, const std::string& pasta,
                                           std::string_view sufixo);

/// The service's first step: the data folder locked down, then `abrirLog` (which may create files
/// there), then what the lock-down found written to the log.
void prepararPastaDados(SistemaPastas& sistema, const std::string& pasta, std::string_view sufixo,
                        const std::function<void()>& abrirLog);

/// The system's file system (Windows builds only).
SistemaPastas& sistemaPastas();

}  // namespace tessora
