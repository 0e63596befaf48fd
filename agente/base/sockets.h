// The socket details that differ between systems, for the DNS proxy's listeners and the panel's
// server: the options that keep a listening port to its owner, and the system's text for a socket
// error.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace tessora {

/// Keeps every other socket off the listening socket's address: on Windows an exclusive bind (a
/// plain SO_REUSEADDR there would let another program bind the same port); elsewhere
/// SO_REUSEADDR, which lets a restarted server bind at once but not share the port.
void opcoesSocketExclusivo(std::uintptr_t sock);

/// Whether TCP listeners ask for address reuse (on Windows that would let them share a port that
/// is in use, so they do not).
bool reusarEnderecoOuvinte();

/// The text of the calling thread's last socket error.
std::string textoErroSocket();

/// The operating system's own text for a socket error, in UTF-8.
std::string textoErroRede(const std::error_code& ec);

}  // namespace tessora
