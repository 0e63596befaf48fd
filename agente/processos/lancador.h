// The launcher's decision: which role a start of tessora.exe plays, from its command line.
#pragma once

#include <string>
#include <vector>

namespace tessora {

/// What one start of the executable does.
enum class Papel {
  bandeja,      ///< the tray companion ("bandeja")
  servico,      ///< the protection service ("servico")
  desinstalar,  ///< open the uninstall page ("desinstalar")
  painel,       ///< open the panel page (any other word, or none)
};

/// The role chosen by the first argument after the program name, compared whole and
/// case-sensitively; further arguments are ignored.
Papel escolherPapel(const std::vector<std::string>& argumentos);

/// The process's command line as UTF-8 arguments, the program name first, parsed from the wide
/// command line so that no character is mapped to another on the way (Windows builds only).
std::vector<std::string> argumentosDoProcesso();

}  // namespace tessora
