// The agent's folders: where the program and its data live, paths joined by the rules of the
// system, and the data folder's access list.
#pragma once

#include <string>
#include <string_view>

#include "plataforma.h"

namespace tessora {

/// The program folder: %ProgramFiles%\Tessora, computed afresh on every call.
std::string PastaPrograma();
/// The data folder: %ProgramData%\Tessora, computed afresh on every call.
std::string PastaDados();

/// Joins a Windows path and a name: one backslash between them, repeated separators collapsed,
/// "." and ".." resolved, no trailing separator.
std::string juntarCaminhoWindows(std::string_view base, std::string_view nome);
/// The same for POSIX paths, with "/" as the separator (native builds and tests).
std::string juntarCaminhoPOSIX(std::string_view base, std::string_view nome);
/// Joins with the rules of the platform the program was built for.
std::string juntarCaminho(std::string_view base, std::string_view nome);

/// Creates the data folder and leaves full control to the system account and the Administrators
/// only. Failures are ignored.
void protegerPastaDados(ExecutorComandos& executor, const std::string& pastaDados = PastaDados());

}  // namespace tessora
