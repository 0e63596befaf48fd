// The panel's pages and font, stored inside the program at build time from assets/painel and the
// font script, and sent unchanged.
#pragma once

#include <string_view>

namespace tessora {

/// The panel page, served at "/".
extern const std::string_view paginaPainel;
/// The uninstall page, served at "/desinstalar".
extern const std::string_view paginaDesinstalar;
/// The font of both pages (TrueType), served at "/fonte.ttf".
extern const std::string_view fontePainel;

}  // namespace tessora
