// The DNS proxy on the loopback addresses: UDP and TCP listeners, answers from the cache or
// forwarded over DNS-over-HTTPS, and the SERVFAIL it builds itself when forwarding fails.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache_dns.h"
#include "cliente_https.h"
#include "erro.h"
#include "mensagem_dns.h"
#include "plataforma.h"
#include "portal_cativo.h"
#include "rede_casa.h"

namespace tessora {

/// The largest UDP datagram taken; longer ones are dropped.
inline constexpr size_t maiorDatagrama = 4096;
/// The most of a DNS-over-HTTPS answer body that is read.
inline constexpr size_t maiorCorpoDoH = 65535;
/// How long a TCP connection may take for its next message, its resolution and its answer.
inline constexpr std::chrono::milliseconds prazoTCPPadrao{15000};
/// Forwarding turns unhealthy when a failure follows a success this old or older.
inline constexpr std::chrono::seconds limiteSaudavel{180};

struct MotorProxy;
class TemposEncaminhar;
struct SocketUDP;
struct OuvinteTCP;
struct Execucao;
struct RedeDefinida;

/// The DNS proxy. Its sockets are served on a thread of its own; every method may be called from
/// any thread.
class ProxyDNS {
 public:
  ProxyDNS(const ProxyDNS&) = delete;
  ProxyDNS& operator=(const ProxyDNS&) = delete;
  /// Closes the listeners and stops the proxy's thread; forwards still in flight are abandoned.
  /// Never called from the proxy's own thread (from inside a Resolver callback).
  ~ProxyDNS();

  /// Opens UDP and TCP on each "host:port" (an IPv6 host in brackets); succeeds when at least one
  /// IPv4 address got both. Addresses that opened stay served until Fechar, whatever the result.
  Erro Ouvir(const std::vector<std::string>& enderecos);
  /// Closes every socket and listener; accepted connections end by their own rules.
  void Fechar();
  /// Whether forwarding is healthy: no failure since the last success, or that success is less
  /// than 180 seconds old.
  bool Saudavel();
  /// Resolves one message; `pronto` runs once, on the proxy's thread, with the answer, or with
  /// nothing for a message shorter than 12 bytes.
  void Resolver(std::string q, std::function<void(std::optional<std::string>)> pronto);
  /// The addresses open now, as "host:port" with the port actually bound, in the order opened.
  std::vector<std::string> enderecos();
  /// Waits until a query for `nome`, a name under sufixoSonda, has reached the proxy, at most
  /// `prazo`. Such queries are answered here with NXDOMAIN: never forwarded, cached or logged.
  bool esperarSonda(const std::string& nome, std::chrono::milliseconds prazo);
  /// Sets the home network's servers and suffixes; any thread. Empty servers: no name goes there.
  void definirRedeLocal(RedeLocal rede);
  /// While a captive portal's window is open (docs/dns.md): the portal's host; otherwise nothing.
  std::optional<std::string> portalCativo();
  /// The TCP port at which the captive-portal probe fetches its page (80; tests and tools move it).
  void definirPortaSondaPortal(uint16_t porta);
  /// Drops the HTTPS client's connections, so that the next forward dials a new one (after a
  /// resume from sleep or a change of network, the old ones are likely dead without a word).
  void descartarConexoes();

 private:
  friend struct MotorProxy;
  friend std::unique_ptr<ProxyDNS> NovoProxy(std::function<std::string()>, ClienteHTTP&, Relogio&,
                                             std::chrono::milliseconds);
  ProxyDNS(std::function<std::string()> url, ClienteHTTP& cliente, Relogio& relogio,
           std::chrono::milliseconds prazoTCP);

  std::function<std::string()> URL;
  ClienteHTTP& Cliente;
  std::atomic<int64_t> ultimoOK{0};
  std::atomic<int64_t> ultimoErr{0};
  std::mutex mu;
  std::vector<std::shared_ptr<SocketUDP>> conns;
  std::vector<std::shared_ptr<OuvinteTCP>> lns;
  std::unique_ptr<cacheDNS> cache;

  // The probe names seen last, a few: the service waits for one at a time. `nome` is q's
  // question name (nomePergunta).
  std::optional<std::string> responderSonda(std::string_view q, const std::string& nome);
  std::mutex muSonda_;
  std::condition_variable cvSonda_;
  std::deque<std::string> sondas_;

  // The home network, and the addresses the proxy itself listens on, which are never asked as
  // the network's server. Held only to copy; a query keeps the network it started with.
  std::mutex muRede_;
  std::shared_ptr<const RedeDefinida> rede_;
  std::vector<std::string> proprios_;

  Relogio& relogio_;
  std::chrono::milliseconds prazoTCP_;
  PortalCativo portal_;
  std::atomic<uint16_t> portaSondaPortal_{80};
  std::unique_ptr<TemposEncaminhar> tempos_;  // the proxy's thread only
  std::shared_ptr<Execucao>
      execucao_;  // the io_context and its thread; outlives forwards in flight
};

/// A new proxy forwarding to the URL that `url` gives at each query, through `cliente` (not
/// owned), with an empty cache and no sockets. `prazoTCP` is for tests and tools.
std::unique_ptr<ProxyDNS> NovoProxy(std::function<std::string()> url, ClienteHTTP& cliente,
                                    Relogio& relogio = relogioSistema(),
                                    std::chrono::milliseconds prazoTCP = prazoTCPPadrao);

}  // namespace tessora
