// The cheap checks of every enforcement pass, which start no process: rules of the name
// resolution policy table (NRPT) that send names to other servers, hosts-file lines that map a
// name to a real address, and another program on the panel's port. Each is read through
// FonteVerificacoes and judged by a pure function that words what it found for the person at the
// computer, one pt-BR sentence per problem.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessora {

/// One NRPT rule as the registry holds it.
struct RegraNRPT {
  std::vector<std::string> espacos;     ///< "Name": the namespaces it covers ("." is every name)
  std::vector<std::string> servidores;  ///< the DNS servers or encrypted resolvers it names
};

/// The process that listens on a TCP port, as far as Windows tells.
struct DonoPorta {
  uint32_t pid = 0;
  std::string imagem;  ///< the program's file name, or empty when it could not be read
};

/// What the checks read from the system.
class FonteVerificacoes {
 public:
  virtual ~FonteVerificacoes() = default;
  /// The rules of both NRPT places in the registry (the policy one and the local one).
  virtual std::vector<RegraNRPT> regrasNRPT() = 0;
  /// The hosts file's text, or nothing when it cannot be read.
  virtual std::optional<std::string> arquivoHosts() = 0;
  /// Who listens on 127.0.0.1 (or every IPv4 address) at the port, or nothing when no one does.
  virtual std::optional<DonoPorta> donoPorta(uint16_t porta) = 0;
  /// The service process's own id.
  virtual uint32_t pidProprio() = 0;
};
/// The system's registry, hosts file and TCP table (Windows only).
FonteVerificacoes& verificacoesSistema();

/// The operating system's own name resolver, as any program on the computer reaches it.
class ResolvedorSistema {
 public:
  virtual ~ResolvedorSistema() = default;
  /// Asks it for the name's IPv4 addresses, past its cache, and waits for it to give up or answer;
  /// the answer is not looked at.
  virtual void consultar(const std::string& nome) = 0;
};
/// DnsQuery, cache bypassed (Windows only).
ResolvedorSistema& resolvedorSistema();

/// One sentence per namespace of each rule that names a server.
std::vector<std::string> problemasNRPT(const std::vector<RegraNRPT>& regras);
/// One sentence per name that a line maps to an address other than loopback, 0.0.0.0 or ::
/// (those lines block a name, which is fine); past a handful, one sentence says how many more.
std::vector<std::string> problemasHosts(std::string_view texto);
/// A sentence when another process than this one listens on the panel's port.
std::vector<std::string> problemasPortaPainel(const std::optional<DonoPorta>& dono,
                                              uint32_t pidProprio, uint16_t porta);

}  // namespace tessora
