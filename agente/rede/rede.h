// Forcing every active adapter's DNS servers to the protection, and putting them back on uninstall.
// All changes go through netsh; the adapters' previous servers are recorded in the state.
#pragma once

#include <atomic>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "estado.h"
#include "plataforma.h"
#include "rede_casa.h"

namespace tessora {

/// The service's mode, chosen once at its start.
enum class Modo {
  local,   ///< adapters point at the loopback proxy
  direto,  ///< adapters point straight at ipServico (port 53 was taken)
};
/// The mode's word, as the log and the status report write it: "local" or "direto".
std::string_view textoModo(Modo modo);

/// The registry key that holds an adapter's static IPv4 DNS servers, followed by its GUID.
inline constexpr std::string_view chaveInterfacesTcpip =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\";
/// Its IPv6 counterpart, followed by the GUID too.
inline constexpr std::string_view chaveInterfacesTcpip6 =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip6\\Parameters\\Interfaces\\";

/// The addresses of a server list as Windows keeps it in the registry ("NameServer",
/// "DhcpNameServer"): separated by commas or by spaces.
std::vector<std::string> separarEnderecos(std::string_view texto);
/// The text form of an address: dotted decimal for IPv4 and IPv4-mapped addresses, RFC 5952 for
/// any other IPv6 address.
std::string textoEndereco(const EnderecoIP& endereco);
/// Whether a DNS server, in its text form, is one of those the mode accepts. "::1" is accepted
/// only in local mode while the proxy holds [::1]:53 (`ipv6Local`); otherwise an adapter's IPv6
/// DNS is cleared, and only the site-local placeholders Windows lists then are accepted.
bool servidorAceito(std::string_view texto, Modo modo, bool ipv6Local);
/// Whether the adapter has DNS servers and every one of them is accepted.
bool dnsCorreto(const adaptador& a, Modo modo, bool ipv6Local);

/// The outcome of one enforcement pass.
struct ResultadoGarantir {
  int alterados = 0;  ///< adapters found wrong, for which the commands were run
  bool ok = true;     ///< no IPv4 command failed (and the adapters could be listed)
  /// The GUIDs of the adapters listed, in Windows' order; empty when none could be listed.
  std::vector<std::string> adaptadores;

  bool operator==(const ResultadoGarantir&) const = default;
};

/// A recorded adapter that was not up at the restore, put back through its interface's registry
/// keys: its IPv4 servers as now written there, comma-separated (empty: back to DHCP).
struct RestauroRegistro {
  std::string GUID;
  std::string servidores;
  bool operator==(const RestauroRegistro&) const = default;
};

/// The adapters' DNS: enforcement passes and the restore. Passes may overlap one another; once the
/// restore has begun no pass changes an adapter any more.
class DNSAdaptadores {
 public:
  DNSAdaptadores(ListaAdaptadores& adaptadores, ExecutorComandos& executor, Registro& registro,
                 ArmazemEstado& estado);

  /// The adapter's static IPv4 DNS servers as Windows stores them, or empty when there are none or
  /// they already point at the service.
  std::string dnsOriginalIPv4(const std::string& guid);
  /// One enforcement pass: sets every wrong adapter to the mode's servers, recording its previous
  /// ones the first time. IPv6 DNS points at "::1" only while the proxy holds [::1]:53
  /// (`ipv6Local`, local mode); otherwise a wrong IPv6 server list is cleared, and an adapter whose
  /// IPv4 servers are right runs no IPv4 command. Once the restore has begun it changes nothing
  /// and returns ok false.
  ResultadoGarantir GarantirDNS(Modo modo, bool ipv6Local);
  /// Puts every adapter back to its recorded servers, or to DHCP; the state is unchanged. Listed
  /// adapters through netsh; recorded ones that are not listed (down, unplugged) through the
  /// "NameServer" values of their interface's keys, so that they come back right, and those are
  /// returned for the log.
  std::vector<RestauroRegistro> RestaurarDNS();
  /// The home network as the adapters show it now (redeLocalDe over the listed adapters and the
  /// recorded servers), or nothing when the adapters cannot be listed.
  std::optional<RedeLocal> redeLocal();
  /// Whether the restore has begun (from then on passes change nothing).
  bool restaurando() const { return restaurando_; }

 private:
  void netsh(const std::vector<std::string>& argumentos);
  Erro netshComErro(const std::vector<std::string>& argumentos);
  void limparCacheDNS();
  std::optional<RestauroRegistro> restaurarNoRegistro(const std::string& guid,
                                                      const std::vector<std::string>& enderecos);
  void forcarIPv6Local(const std::string& nome);
  void limparIPv6(const std::string& nome);

  ListaAdaptadores& adaptadores_;
  ExecutorComandos& executor_;
  Registro& registro_;
  ArmazemEstado& estado_;
  // Passes hold the lock shared and the restore exclusively, so the restore waits for a pass that
  // is under way; the flag, raised before the restore asks for the lock, makes every later pass
  // (and the rest of one under way) change nothing.
  std::shared_mutex muPassos_;
  std::atomic<bool> restaurando_{false};
};

}  // namespace tessora
