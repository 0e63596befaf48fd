// The pinned HTTPS client through which the service reaches the online service: DNS-over-HTTPS
// forwarding and the agent API.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "erro.h"

namespace tessora {

/// One POST request.
struct PedidoHTTP {
  std::string url;
  std::vector<std::pair<std::string, std::string>> cabecalhos;  ///< name, value
  std::string corpo;        ///< sent whole, with its exact Content-Length
  size_t limiteCorpo = 0;   ///< at most this many bytes of the answer body are kept; 0: no limit
  bool corpoSo200 = false;  ///< the body is read only when the status is 200
  /// The most one attempt may take; zero: the client's limiteTotal.
  std::chrono::milliseconds limite{0};
  /// The request may be sent twice (a DNS query may; an API call may not): an attempt that gets
  /// no answer within `limite` is sent once more on a new connection, and one whose connection
  /// broke under it once more on whatever connection is sound, with `limiteRepeticao`.
  bool repetirUmaVez = false;
  /// The most the second attempt may take; zero: `limite`.
  std::chrono::milliseconds limiteRepeticao{0};
};

/// The answer to a request.
struct RespostaHTTP {
  int status = 0;
  std::string textoStatus;  ///< the status code and reason phrase, such as "404 Not Found"
  std::string corpo;        ///< at most limiteCorpo bytes
  Erro erroLeitura;         ///< an error met while reading the body (what was read is in corpo)
  int versaoHTTP = 0;       ///< 11 or 2: the protocol the answer came over
  int tentativas = 1;       ///< 2 when the answer came from the second attempt
};

/// An HTTPS client that many tasks use at once.
class ClienteHTTP {
 public:
  using Concluir = std::function<void(Resultado<RespostaHTTP>)>;
  virtual ~ClienteHTTP() = default;
  /// Sends a request; `concluir` is called exactly once, on one of the client's own threads, with
  /// the answer or the error of the exchange (also when the client is destroyed first); a request
  /// refused at once (too many in flight) is answered on the caller's thread, before enviar
  /// returns. It must not block. A connection on which a request got no answer within its time
  /// limit is retired (shut down), so that no later request waits on it.
  virtual void enviar(PedidoHTTP pedido, Concluir concluir) = 0;
  /// Drops every connection the client holds, idle or busy: no request sent after this call is
  /// put on one of them. Requests in flight on them fail at once, or are sent again when they
  /// may be. It must not block.
  virtual void descartarConexoes() = 0;
  /// Sends a request and waits for its answer. Never call it from inside a `concluir`.
  Resultado<RespostaHTTP> enviarEEsperar(PedidoHTTP pedido);
};

/// What a client pins, and its time limits: connections to the pinned host names (letter case
/// ignored) are dialled at the IPv4 address without a name lookup, while TLS still checks the
/// URL's host name.
struct ConfigCliente {
  std::vector<std::string> hostsFixados;
  std::string ipFixo;
  std::string
      arquivoCA;  ///< an extra trusted CA (PEM), for tests and developer tools; may be empty
  std::chrono::milliseconds limiteConexao{6000};  ///< TCP connect and TLS handshake together
  std::chrono::milliseconds limiteTotal{8000};    ///< the whole exchange
  /// Requests queued or in flight at most, the client's engines together; one more fails at once
  /// with "o cliente HTTP está sobrecarregado". 2,048: 1,024 per engine, about the 400 streams of
  /// its four connections and a queue behind them; a DNS client has given up on any query that
  /// waits longer.
  size_t maxEmCurso = 2048;
  /// Only https URLs are sent (anything else fails before a connection is made). Tests of the
  /// engine against a plain HTTP server on loopback turn it off; the agent never does.
  bool soHTTPS = true;
  /// Tests only: called by each engine thread on every turn of its loop; an exception thrown
  /// from it stands for a fault inside the engine.
  std::function<void()> aoGirarMotor = nullptr;
};

/// Where `discarServico` dials a connection.
struct Discagem {
  std::string alvo;     ///< "address:port" to connect to
  bool fixado = false;  ///< the host is pinned: alvo holds the pinned address, found without lookup
};

/// The dial rule for the address "host:port" that a URL gives: a pinned host goes to the pinned
/// address with the same port; anything else is dialled as it is, after a normal lookup. Fails
/// when the address cannot be split into host and port.
Resultado<Discagem> discarServico(std::string_view endereco, const ConfigCliente& config);

/// A new client with the service's settings and the given pinning.
std::unique_ptr<ClienteHTTP> novoClienteHTTP(const ConfigCliente& config);
/// The process's client: hostDNS and hostAPI pinned at ipServico. Made on first use, never closed.
ClienteHTTP& clienteAPI();

}  // namespace tessora
