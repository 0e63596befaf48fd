// The home network as the adapters show it: the DNS suffixes Windows lists for the active
// adapters, and the servers that answered the network's own names before the agent pointed every
// adapter at itself. The DNS proxy asks those servers for those names only.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma.h"

namespace tessora {

/// The home network as the service last found it: where its own names are asked.
struct RedeLocal {
  /// The network's DNS servers, "host:port", in order.
  std::vector<std::string> servidores;
  /// The active adapters' DNS suffixes: lower-case, no final dot.
  std::vector<std::string> sufixos;

  bool operator==(const RedeLocal&) const = default;
};

/// The value under an adapter's interface key (chaveInterfacesTcpip + GUID) where Windows keeps
/// the DNS servers its DHCP server gave it, separated by spaces.
inline constexpr std::string_view valorDhcpNameServer = "DhcpNameServer";

/// The home network of the listed adapters, in their order: each one's DNS suffix, and each one's
/// IPv4 servers on port 53 — the static ones recorded before enforcement (`originais`, by GUID),
/// or else the ones DHCP gave (read through `registro`). Loopback, unspecified and the service's
/// own addresses are never taken, nor anything that is not an IPv4 address; repeats are dropped.
RedeLocal redeLocalDe(const std::vector<adaptador>& adaptadores,
                      const std::map<std::string, std::string>& originais, Registro& registro);

}  // namespace tessora
