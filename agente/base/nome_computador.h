// The computer's name as the agent suggests it: the name a link takes when the user leaves it
// blank, and the one the panel offers.
#pragma once

#include <string>
#include <string_view>

namespace tessora {

/// The suggested name of this computer: "Computador " and the host name, or "Computador" alone
/// when the host name is empty or cannot be read.
std::string nomeComputador();
/// The suggested name for a given host name.
std::string nomeSugerido(std::string_view host);
/// The computer's host name as the system gives it (the physical DNS host name on Windows); empty
/// when it cannot be read.
std::string nomeHost();

}  // namespace tessora
