// The tray's two ICO files, stored inside the program at build time (cmake/embutir.cmake).
#pragma once

#include <string_view>

namespace tessora {

extern const std::string_view bytesIconeNormal;
extern const std::string_view bytesIconeAlerta;

}  // namespace tessora
