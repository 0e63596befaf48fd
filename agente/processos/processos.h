// Running system programs: the Windows command line of a program and its arguments, the netsh
// shortcut, and opening a URL in the browser. The decisions live here; the Win32 side that starts
// the processes is in processos_windows.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "erro.h"
#include "plataforma.h"

namespace tessora {

/// One item of a Windows command line, quoted so that the C runtime's parser (and
/// CommandLineToArgvW) gives it back unchanged.
std::string citarArgumento(std::string_view item);

/// The command line of a program and its arguments: each item quoted, one space between items.
/// The program name is written as given, not resolved.
std::string linhaDeComando(std::string_view programa, const std::vector<std::string>& argumentos);

/// Runs "netsh" with the arguments through the runner.
Erro netsh(ExecutorComandos& executor, const std::vector<std::string>& argumentos);

/// Opens a URL in the default browser: "explorer.exe" with the URL, and only when that cannot be
/// started, "rundll32" with "url.dll,FileProtocolHandler" and the URL. Never reports failure.
void AbrirURL(IniciadorProcessos& iniciador, const std::string& url);

// The system's own runner and starter, and AbrirURL over the latter: Windows builds only.
/// Opens a URL in the default browser with the system's starter.
void AbrirURL(const std::string& url);
/// A program found as the hidden runner finds it: a bare name (".exe" added when it has no
/// extension) in the system folder, else the Windows folder, never along the PATH; batch files
/// refused. The full path (Windows builds only).
Resultado<std::wstring> localizarPrograma(const std::string& programa);

}  // namespace tessora
