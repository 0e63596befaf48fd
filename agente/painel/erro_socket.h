// The two socket details of the panel's server that differ between systems.
#pragma once

#include <cstdint>
#include <string>

namespace tessora {

/// Keeps every other socket off the listening socket's address: on Windows an exclusive bind (a
/// plain SO_REUSEADDR there would let another program bind the same port); elsewhere
/// SO_REUSEADDR, which lets a restarted server bind at once but not share the port.
void opcoesSocketExclusivo(std::uintptr_t sock);

/// The text of the calling thread's last socket error.
std::string textoErroSocket();

}  // namespace tessora
